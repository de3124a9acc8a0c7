// The look a saved take is shown with, from its .cine setup block.
#pragma once

#include "cine/setup.h"
#include "image/look.h"

// The look the player gives a take whose settings are those stored in setup: white
// balance, the colour matrix when the take switched it on, the tone curve or gamma. The
// setup's values are read exactly as the station's settings texts would be.
Look look_from_setup(const cine::Setup& setup);
