#pragma once

// Stands for a view that reaches into the application directly.
#include "app/state/recording/transcript_edit_cubit.h"
