// Compiled with the include path of zyv_common alone: this include must fail, as the
// common module knows nothing of the product (CTest entry Layers.CommonCannotIncludeProduct).
#include "zyv_loudness/params/LoudnessParams.h"
