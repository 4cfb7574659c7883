#pragma once

#include <cstdint>

/** Data files compiled into the module, so a host needs nothing beside the module file.
    Each array is followed by one zero byte that the size does not count, so JSON texts
    can be used as zero-terminated text. */
namespace EmbeddedResources
{
extern const char* const licensing_3_png;
extern const int licensing_3_pngSize;
extern const char* const ASIOcompatiblelogoSteinbergTMBW_png;
extern const int ASIOcompatiblelogoSteinbergTMBW_pngSize;
extern const char* const zyv1024x1024noborder_png;
extern const int zyv1024x1024noborder_pngSize;
extern const char* const zyv512x512_png;
extern const int zyv512x512_pngSize;
extern const char* const zyv256x256_png;
extern const int zyv256x256_pngSize;
extern const char* const meter_jpg;
extern const int meter_jpgSize;
extern const char* const panel_jpg;
extern const int panel_jpgSize;
extern const char* const presets_json;
extern const int presets_jsonSize;
extern const char* const themes_json;
extern const int themes_jsonSize;
extern const char* const sourceRanges_json;
extern const int sourceRanges_jsonSize;
extern const char* const targetRanges_json;
extern const int targetRanges_jsonSize;
extern const char* const visualRanges_json;
extern const int visualRanges_jsonSize;
extern const char* const zyv_ttf;
extern const int zyv_ttfSize;
extern const char* const zyvfancy_ttf;
extern const int zyvfancy_ttfSize;
extern const char* const zyvsymbolic_ttf;
extern const int zyvsymbolic_ttfSize;
extern const char* const paramsMigration_json;
extern const int paramsMigration_jsonSize;
extern const char* const shaders_json;
extern const int shaders_jsonSize;
extern const char* const background_jpg;
extern const int background_jpgSize;
extern const char* const slider_jpg;
extern const int slider_jpgSize;
extern const char* const splValues_json;
extern const int splValues_jsonSize;
extern const char* const channelArrangementPresets_json;
extern const int channelArrangementPresets_jsonSize;
extern const char* const channelArrangementDefaults_json;
extern const int channelArrangementDefaults_jsonSize;
extern const char* const zyv48x48_png;
extern const int zyv48x48_pngSize;
extern const char* const AudiowideRegular_ttf;
extern const int AudiowideRegular_ttfSize;

/** The identifiers, in table order. */
extern const char* const resourceIdentifiers[];
/** The original file names, in the same order. */
extern const char* const resourceFileNames[];
/** Number of entries in the two lists above. */
extern const int resourceCount;

/** Looks a resource up by the hash of its identifier; null with size 0 when there is none. */
const char* getResource (const char* identifier, int& size);

/** The file name of an identifier (exact, case-sensitive), or null. */
const char* getResourceFileName (const char* identifier);
} // namespace EmbeddedResources

/** A filter kernel stored in the module. */
struct StoredKernel
{
    const float* data = nullptr;
    int32_t sizeInBytes = 0;
};

/** Lookup of stored contour kernels. The module stores none, so the contour filters compute theirs. */
const StoredKernel* findStoredKernel (int contourType, int kernelParam1, int kernelParam2, int kernelParam3, bool flag, double sampleRate);
