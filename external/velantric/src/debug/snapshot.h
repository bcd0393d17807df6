// The snapshot helpers live with the machine model.
#pragma once

#include "gba/snapshot.h"
