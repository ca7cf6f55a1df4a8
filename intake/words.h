#pragma once
#include "base/words.h"  // the intakes split text lines as show files do
