#pragma once
// Real speech for tests: espeak-ng speaks, sox resamples to 16 kHz mono float.
#include <string>
#include <vector>

namespace zt::test {

// Empty when a tool fails. `voice` as espeak-ng takes it ("ru", "ru+f3"), pitch 0..99.
std::vector<float> synth_speech(const std::string& text, const std::string& voice, int pitch);

}  // namespace zt::test
