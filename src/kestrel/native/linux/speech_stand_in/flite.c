/* A speech engine that says nothing, loaded in place of flite.
 *
 * WebKitGTK links flite and its voices into each of its processes (the program's own,
 * the page's and the network's) for the Web Speech API. The voices' tables are
 * relocated when they load: about 6 MB of private memory per process, some 17 MB in all,
 * for a page that never speaks. The program finds this library first (its run path for
 * its own process, LD_LIBRARY_PATH for WebKit's), under every file name WebKit asks for.
 * Speech then has no voices and makes no sound; nothing else changes.
 *
 * Only the entry points WebKit calls are here, with flite's signatures (its types are
 * opaque to the caller). Built without sanitizers: WebKit's processes have no runtime
 * for them. */
#include <stddef.h>

/* Lets the program tell this library from the real one. */
int kestrel_speech_stand_in(void) {
  return 1;
}

int flite_init(void) {
  return 0;
}
int flite_add_lang(const char* langname, void* lang_init, void* lex_init) {
  (void)langname;
  (void)lang_init;
  (void)lex_init;
  return 0;
}
void usenglish_init(void* voice) {
  (void)voice;
}
void* cmulex_init(void) {
  return NULL;
}

void* register_cmu_us_awb(const char* voxdir) {
  (void)voxdir;
  return NULL;
}
void* register_cmu_us_kal(const char* voxdir) {
  (void)voxdir;
  return NULL;
}
void* register_cmu_us_rms(const char* voxdir) {
  (void)voxdir;
  return NULL;
}
void* register_cmu_us_slt(const char* voxdir) {
  (void)voxdir;
  return NULL;
}
void delete_voice(void* voice) {
  (void)voice;
}

void* flite_text_to_wave(const char* text, void* voice) {
  (void)text;
  (void)voice;
  return NULL;
}
int cst_wave_resample(void* wave, int sample_rate) {
  (void)wave;
  (void)sample_rate;
  return 0;
}
void delete_wave(void* wave) {
  (void)wave;
}
