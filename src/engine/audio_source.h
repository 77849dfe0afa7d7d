// AudioSource: plays an audio clip from a scene object, with a volume and a
// loop, through the shared mixer. Where no audio device is open (headless
// runs) nothing is heard and isPlaying follows the clip's length in time.
// Thread: main thread.
#pragma once

#include "engine/audio_clip.h"
#include "engine/scene_object.h"

namespace engine {

class AudioSource : public Component {
 public:
  Ref<AudioClip> clip;
  float volume = 1;
  bool loop = false;

  void Play();
  void Stop();
  bool isPlaying() const;

  // Volume and loop changes reach the sound playing.
  void Update() override;
  void OnDisable() override { Stop(); }

 private:
  int voice_ = 0;
  bool playing_ = false;
  double startedAt_ = 0;
  float length_ = 0;
};

// Registers AudioSource for scenes, templates and scripts.
void RegisterAudioComponents();

}  // namespace engine
