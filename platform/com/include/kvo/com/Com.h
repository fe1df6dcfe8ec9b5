#pragma once
// The whole component layer in one include.

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/ComPtr.h"
#include "kvo/com/Date.h"
#include "kvo/com/Dispatch.h"
#include "kvo/com/Guid.h"
#include "kvo/com/Object.h"
#include "kvo/com/Threads.h"
#include "kvo/com/Types.h"
#include "kvo/com/Unknown.h"
#include "kvo/com/Variant.h"
