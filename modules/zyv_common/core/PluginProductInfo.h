#pragma once

/**
    Who the product is: the names the common library writes into windows, files, reports
    and host-visible state. The product hands them in as the program starts (as it hands
    the parameter table its catalogue); until then, and in a program without a product,
    the neutral names below stand.
*/
struct PluginProductInfo
{
    /** The product's name as users read it: windows, the settings file, messages. */
    const char* name = "Plug-in";
    /** The name without spaces: the processor's name, state type and file names. */
    const char* shortName = "Plugin";
    /** The name of the product alone, without its maker: the capture image, the self-test category. */
    const char* familyName = "Plugin";
    /** The maker as users read it, for the update service. */
    const char* maker = "the maker";
    /** The self-test category of the common library's own tests. */
    const char* commonTestCategory = "Common";
    /** The product's version, "major.minor.patch". */
    const char* version = "0.0.0";

    /** Makes these the process's names; the pointer must stay valid for the process (null withdraws them). */
    static void handIn (const PluginProductInfo* info) noexcept;
    /** The names handed in, or the neutral ones. */
    static const PluginProductInfo& get() noexcept;
};
