/*
 * Names the SDL2 functions the program calls and gives each a slot in namespace ziv, filled at run
 * time from a loaded library. Code inside ziv that writes SDL_Init finds the slot before the
 * global function of that name from SDL.h, so a call reads like plain SDL but goes through the
 * table. The slots are shared by the whole process and can be null, which the SDL loader tests
 * before it starts anything. While the table is empty, TSDLLoader::Start fails with
 * SDLNotLoadedText and Refresh leaves the version at 0.0.0 and both driver lists empty.
 */
#pragma once
// Entry table of SDL2. Every SDL call of the system goes through these slots.
#include <SDL.h>

#include "binding/EntryTable.h"

// SDL_syswm.h pulls in the X11 headers and their macros; the one declaration the table needs
// is repeated here, and SDL2Stubs.cpp includes the real header so that the compiler holds the
// two to be the same.
struct SDL_SysWMinfo;
// Stays at global scope and after SDL.h, which supplies DECLSPEC, SDLCALL and SDL_Window. The
// struct is only declared here, which is enough for a pointer parameter; code that fills or reads
// an SDL_SysWMinfo has to include SDL_syswm.h itself, and must set the struct's version field
// before the call, because SDL checks it.
extern "C" DECLSPEC SDL_bool SDLCALL SDL_GetWindowWMInfo(SDL_Window *window, SDL_SysWMinfo *info);

// One row per function, handed to whatever macro is passed as X, so that the list is written once
// and can be expanded for different purposes. The first two columns hold the same name in every
// row. A function used inside ziv but absent here still compiles, since the name then resolves to
// the global declaration in SDL.h, and the call bypasses the table. Each row except the last needs
// its trailing backslash, and a line comment between rows would swallow the rows after it.
#define ZIV_SDL2_ENTRIES(X) \
  X(SDL_GetVersion, SDL_GetVersion, false) \
  X(SDL_GetError, SDL_GetError, false) \
  X(SDL_TLSCleanup, SDL_TLSCleanup, true) \
  X(SDL_CreateThread, SDL_CreateThread, false) \
  X(SDL_WaitThread, SDL_WaitThread, false) \
  X(SDL_CreateMutex, SDL_CreateMutex, false) \
  X(SDL_LockMutex, SDL_LockMutex, false) \
  X(SDL_UnlockMutex, SDL_UnlockMutex, false) \
  X(SDL_DestroyMutex, SDL_DestroyMutex, false) \
  X(SDL_CreateCond, SDL_CreateCond, false) \
  X(SDL_DestroyCond, SDL_DestroyCond, false) \
  X(SDL_CondSignal, SDL_CondSignal, false) \
  X(SDL_CondWait, SDL_CondWait, false) \
  X(SDL_CondWaitTimeout, SDL_CondWaitTimeout, false) \
  X(SDL_GetNumAudioDrivers, SDL_GetNumAudioDrivers, false) \
  X(SDL_GetAudioDriver, SDL_GetAudioDriver, false) \
  X(SDL_GetCurrentAudioDriver, SDL_GetCurrentAudioDriver, false) \
  X(SDL_OpenAudio, SDL_OpenAudio, false) \
  X(SDL_PauseAudio, SDL_PauseAudio, false) \
  X(SDL_MixAudioFormat, SDL_MixAudioFormat, false) \
  X(SDL_CloseAudio, SDL_CloseAudio, false) \
  X(SDL_GetNumAudioDevices, SDL_GetNumAudioDevices, false) \
  X(SDL_GetAudioDeviceName, SDL_GetAudioDeviceName, false) \
  X(SDL_OpenAudioDevice, SDL_OpenAudioDevice, false) \
  X(SDL_PauseAudioDevice, SDL_PauseAudioDevice, false) \
  X(SDL_CloseAudioDevice, SDL_CloseAudioDevice, false) \
  X(SDL_GetAudioDeviceStatus, SDL_GetAudioDeviceStatus, true) \
  X(SDL_GetAudioDeviceSpec, SDL_GetAudioDeviceSpec, true) \
  X(SDL_GetDefaultAudioInfo, SDL_GetDefaultAudioInfo, true) \
  X(SDL_GetNumVideoDrivers, SDL_GetNumVideoDrivers, false) \
  X(SDL_GetVideoDriver, SDL_GetVideoDriver, false) \
  X(SDL_GetCurrentVideoDriver, SDL_GetCurrentVideoDriver, false) \
  X(SDL_CreateWindow, SDL_CreateWindow, false) \
  X(SDL_CreateWindowFrom, SDL_CreateWindowFrom, false) \
  X(SDL_SetWindowSize, SDL_SetWindowSize, false) \
  X(SDL_GetWindowSize, SDL_GetWindowSize, false) \
  X(SDL_DestroyWindow, SDL_DestroyWindow, false) \
  X(SDL_GetRenderer, SDL_GetRenderer, false) \
  X(SDL_GetWindowData, SDL_GetWindowData, false) \
  X(SDL_GetWindowFlags, SDL_GetWindowFlags, false) \
  X(SDL_GetWindowID, SDL_GetWindowID, false) \
  X(SDL_GetWindowFromID, SDL_GetWindowFromID, false) \
  X(SDL_GetWindowGrab, SDL_GetWindowGrab, false) \
  X(SDL_GetWindowPosition, SDL_GetWindowPosition, false) \
  X(SDL_GetWindowTitle, SDL_GetWindowTitle, false) \
  X(SDL_HideWindow, SDL_HideWindow, false) \
  X(SDL_MaximizeWindow, SDL_MaximizeWindow, false) \
  X(SDL_MinimizeWindow, SDL_MinimizeWindow, false) \
  X(SDL_RaiseWindow, SDL_RaiseWindow, false) \
  X(SDL_RestoreWindow, SDL_RestoreWindow, false) \
  X(SDL_SetWindowData, SDL_SetWindowData, false) \
  X(SDL_SetWindowFullscreen, SDL_SetWindowFullscreen, false) \
  X(SDL_SetWindowGrab, SDL_SetWindowGrab, false) \
  X(SDL_SetWindowIcon, SDL_SetWindowIcon, false) \
  X(SDL_SetWindowPosition, SDL_SetWindowPosition, false) \
  X(SDL_SetWindowBordered, SDL_SetWindowBordered, false) \
  X(SDL_SetWindowTitle, SDL_SetWindowTitle, false) \
  X(SDL_ShowWindow, SDL_ShowWindow, false) \
  X(SDL_GetHint, SDL_GetHint, false) \
  X(SDL_SetHint, SDL_SetHint, false) \
  X(SDL_SetHintWithPriority, SDL_SetHintWithPriority, false) \
  X(SDL_GetNumRenderDrivers, SDL_GetNumRenderDrivers, false) \
  X(SDL_GetRenderDriverInfo, SDL_GetRenderDriverInfo, false) \
  X(SDL_CreateRenderer, SDL_CreateRenderer, false) \
  X(SDL_GL_CreateContext, SDL_GL_CreateContext, true) \
  X(SDL_GL_DeleteContext, SDL_GL_DeleteContext, true) \
  X(SDL_GL_GetProcAddress, SDL_GL_GetProcAddress, true) \
  X(SDL_GetRendererInfo, SDL_GetRendererInfo, false) \
  X(SDL_CreateTexture, SDL_CreateTexture, false) \
  X(SDL_QueryTexture, SDL_QueryTexture, false) \
  X(SDL_SetTextureBlendMode, SDL_SetTextureBlendMode, false) \
  X(SDL_UpdateTexture, SDL_UpdateTexture, false) \
  X(SDL_LockTexture, SDL_LockTexture, false) \
  X(SDL_UnlockTexture, SDL_UnlockTexture, false) \
  X(SDL_CreateRGBSurfaceWithFormatFrom, SDL_CreateRGBSurfaceWithFormatFrom, true) \
  X(SDL_FreeSurface, SDL_FreeSurface, true) \
  X(SDL_SoftStretch, SDL_SoftStretch, true) \
  X(SDL_SoftStretchLinear, SDL_SoftStretchLinear, true) \
  X(SDL_SetRenderDrawColor, SDL_SetRenderDrawColor, false) \
  X(SDL_RenderClear, SDL_RenderClear, false) \
  X(SDL_RenderFillRect, SDL_RenderFillRect, false) \
  X(SDL_RenderCopy, SDL_RenderCopy, false) \
  X(SDL_RenderCopyEx, SDL_RenderCopyEx, false) \
  X(SDL_RenderPresent, SDL_RenderPresent, false) \
  X(SDL_DestroyTexture, SDL_DestroyTexture, false) \
  X(SDL_DestroyRenderer, SDL_DestroyRenderer, false) \
  X(SDL_UpdateYUVTexture, SDL_UpdateYUVTexture, false) \
  X(SDL_SetYUVConversionMode, SDL_SetYUVConversionMode, true) \
  X(SDL_GetPixelFormatName, SDL_GetPixelFormatName, false) \
  X(SDL_GetWindowWMInfo, SDL_GetWindowWMInfo, false) \
  X(SDL_PumpEvents, SDL_PumpEvents, false) \
  X(SDL_PeepEvents, SDL_PeepEvents, false) \
  X(SDL_EventState, SDL_EventState, false) \
  X(SDL_GetKeyName, SDL_GetKeyName, false) \
  X(SDL_GetMouseState, SDL_GetMouseState, false) \
  X(SDL_Init, SDL_Init, false) \
  X(SDL_WasInit, SDL_WasInit, false) \
  X(SDL_InitSubSystem, SDL_InitSubSystem, false) \
  X(SDL_Quit, SDL_Quit, false) \
  X(SDL_getenv, SDL_getenv, false) \
  X(SDL_free, SDL_free, false)

namespace ziv {

// The rows carry no separators and no semicolon follows, so ZIV_ENTRY_SLOT has to end each
// declaration itself. The order of steps in the two functions below matters: Refresh asks for the
// version and the drivers through these slots, so they are bound before it runs. Shutdown reaches
// SDL_Quit through its slot and skips it when null, so emptying the table first would leave SDL
// running.
ZIV_SDL2_ENTRIES(ZIV_ENTRY_SLOT)

namespace SDL2Stubs {
// Binds the table, then refreshes the SDL loader's driver lists.
void BindEntries(const std::string &libraryFileName, TLibHandle handle);
// Shuts SDL down (forgetting its players), empties the table and refreshes the lists.
void ClearEntries();
} // namespace SDL2Stubs

} // namespace ziv
