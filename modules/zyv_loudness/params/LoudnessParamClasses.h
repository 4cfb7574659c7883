#pragma once

//==============================================================================
// Classes of enumeration values and of parameter indices.

/** "rasterType" 1, 3, 5: a loudness raster. */
bool isLoudnessRaster (int rasterType) noexcept;
/** "rasterType" 2, 4, 6: a delta raster. */
bool isDeltaRaster (int rasterType) noexcept;
/** "rasterType" 1, 2, 5, 6: the raster draws a histogram. */
bool hasHistogramRaster (int rasterType) noexcept;
/** "rasterType" 3, 4, 5, 6: the raster draws the history. */
bool hasHistoryRaster (int rasterType) noexcept;
/** "rasterType" 5, 6: histogram and history combined. */
bool isCombinedRaster (int rasterType) noexcept;

/** The float ranges, thresholds, limiter levels and filter settings that the display hints follow. */
bool isRangeOrFilterFloatParam (int index) noexcept;
/** The integer filter slopes, shapes and band types. */
bool isFilterIntParam (int index) noexcept;
/** The boolean filter and band enables. */
bool isFilterBoolParam (int index) noexcept;
