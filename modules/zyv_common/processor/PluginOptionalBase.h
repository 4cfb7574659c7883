#pragma once

/**
    Compile-time feature switches. A feature class derives from
    PluginOptionalFeature<Host, Feature> and reaches its host through host().
    PluginOptionalBase<Feature, true> mixes the feature into its host;
    PluginOptionalBase<Feature, false> mixes in an empty class, so a switched-off
    feature costs no storage and its operations are absent.
*/
template <typename Host, typename Feature>
class PluginOptionalFeature
{
public:
    /** The object the feature is mixed into. */
    Host& host() noexcept { return static_cast<Host&> (static_cast<Feature&> (*this)); }
    /** The object the feature is mixed into. */
    const Host& host() const noexcept { return static_cast<const Host&> (static_cast<const Feature&> (*this)); }
};

/** The empty stand-in of a switched-off feature. */
template <typename Feature>
class PluginOptionalBaseDisabled
{
};

/** A feature mixed in when enabled is true, an empty class otherwise. */
template <typename Feature, bool enabled>
class PluginOptionalBase;

template <typename Feature>
class PluginOptionalBase<Feature, true> : public Feature
{
};

template <typename Feature>
class PluginOptionalBase<Feature, false> : public PluginOptionalBaseDisabled<Feature>
{
};
