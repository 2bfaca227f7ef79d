// The program itself under a private X server: the editor page driven with the pointer.
#include <gtest/gtest.h>
