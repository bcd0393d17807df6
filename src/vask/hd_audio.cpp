#include "hd_audio.h"

namespace vask {

void hdAudioRegister() {}

void hdAudioApply() {}

}  // namespace vask
