/*
 * Keeps the SoundTouch functions in one macro list, from which both the slots below and the rows
 * of the source file are expanded. BindEntries takes a library handle, fills the table and then
 * records the library's version id; ClearEntries undoes both.
 */
#pragma once
// Entry table of SoundTouch.
#include <SoundTouchDLL.h>

#include "binding/EntryTable.h"

// X is applied once to each entry, so an entry added here reaches slots and rows together. Each
// line but the last needs its trailing backslash, or the list ends early.
#define ZIV_SOUNDTOUCH_ENTRIES(X) \
  X(soundtouch_createInstance, soundtouch_createInstance, false) \
  X(soundtouch_destroyInstance, soundtouch_destroyInstance, false) \
  X(soundtouch_getVersionString, soundtouch_getVersionString, false) \
  X(soundtouch_getVersionString2, soundtouch_getVersionString2, false) \
  X(soundtouch_getVersionId, soundtouch_getVersionId, false) \
  X(soundtouch_setRate, soundtouch_setRate, false) \
  X(soundtouch_setTempo, soundtouch_setTempo, false) \
  X(soundtouch_setRateChange, soundtouch_setRateChange, false) \
  X(soundtouch_setTempoChange, soundtouch_setTempoChange, false) \
  X(soundtouch_setPitch, soundtouch_setPitch, false) \
  X(soundtouch_setPitchOctaves, soundtouch_setPitchOctaves, false) \
  X(soundtouch_setPitchSemiTones, soundtouch_setPitchSemiTones, false) \
  X(soundtouch_setChannels, soundtouch_setChannels, false) \
  X(soundtouch_setSampleRate, soundtouch_setSampleRate, false) \
  X(soundtouch_flush, soundtouch_flush, false) \
  X(soundtouch_putSamples, soundtouch_putSamples, false) \
  X(soundtouch_clear, soundtouch_clear, false) \
  X(soundtouch_setSetting, soundtouch_setSetting, false) \
  X(soundtouch_getSetting, soundtouch_getSetting, false) \
  X(soundtouch_numUnprocessedSamples, soundtouch_numUnprocessedSamples, false) \
  X(soundtouch_receiveSamples, soundtouch_receiveSamples, false) \
  X(soundtouch_numSamples, soundtouch_numSamples, false) \
  X(soundtouch_isEmpty, soundtouch_isEmpty, false)

namespace ziv {

// Expanded inside ziv, at namespace level.
ZIV_SOUNDTOUCH_ENTRIES(ZIV_ENTRY_SLOT)

// soundtouch_getVersionId () while the table is bound, 0 otherwise.
inline unsigned SoundTouchVersionId = 0;

namespace SoundTouchStubs {
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
// Works in reverse of binding: the version id returns to 0 before the rows are cleared.
void ClearEntries();
} // namespace SoundTouchStubs

} // namespace ziv
