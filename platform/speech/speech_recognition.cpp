#include "platform/speech/speech_recognition.h"
