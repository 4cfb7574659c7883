#pragma once

#include "ThreadPauseHold.h"

#include "zyv_loudness/engine/LoudnessDryDelay.h"

/** Holds the kept input's resize still on its thread, just before it offers its rings, until let go. */
using DryDelayHandOverHold = ThreadPauseHold<&LoudnessDryDelay::setHandOverPauseForTesting>;
