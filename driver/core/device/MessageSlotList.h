// The message operations of the device classes in slot order, each with the id that
// reaches it. Ids map to slots through this list, never by arithmetic.
#pragma once

#include <kx/KxMessageIds.h>

// Each use supplies its own X. UsbDeviceRoot.h turns X(OnAsioStart, IM_ASIO_START) into the
// declaration of a virtual method OnAsioStart, and MessageSlots.cpp turns it into the table entry
// {IM_ASIO_START, &UsbDeviceRoot::OnAsioStart}. One new line therefore adds both, and the root
// class then needs a definition for the method. The position of a line fixes the order of the
// virtual declarations, so inserting or moving one shifts those after it. An id must appear once:
// the lookup stops at the first match, and a later duplicate would not be reached.
#define KX_MESSAGE_SLOT_LIST(X)                                                                    \
    X(OnZephraMmRead, IM_ZEPHRA_MMREAD)                                                            \
    X(OnZephraMmWrite, IM_ZEPHRA_MMWRITE)                                                          \
    X(OnZephraGetStatus, IM_ZEPHRA_GETSTATUS)                                                      \
    X(OnZephraGetVersion, IM_ZEPHRA_GETVERSION)                                                    \
    X(OnZephraGetDecryptKey, IM_ZEPHRA_GETDECRYPTKEY)                                              \
    X(OnZephraGetSharcFwVersion, IM_ZEPHRA_GETSHARCFWVERSION)                                      \
    X(OnZephraRawUsb, IM_ZEPHRA_RAWUSB)                                                            \
    X(OnUsbControlPacket, IM_USB_CONTROL_PACKET)                                                   \
    X(OnGetDriverVersion, IM_GET_DRIVER_VERSION)                                                   \
    X(OnAudioGetFormat, IM_AUDIO_GET_FORMAT)                                                       \
    X(OnAudioGetPpq, IM_AUDIO_GET_PPQ)                                                             \
    X(OnAudioSetPpq, IM_AUDIO_SET_PPQ)                                                             \
    X(OnAudioSetDefaultFormat, IM_AUDIO_SET_DEFAULT_FORMAT)                                        \
    X(OnAudioGetDefaultFormat, IM_AUDIO_GET_DEFAULT_FORMAT)                                        \
    X(OnAudioSetForceFormat, IM_AUDIO_SET_FORCE_FORMAT)                                            \
    X(OnAudioGetForceFormat, IM_AUDIO_GET_FORCE_FORMAT)                                            \
    X(OnAsioGetClient, IM_ASIO_GET_CLIENT)                                                         \
    X(OnAsioGetFormat, IM_ASIO_GET_FORMAT)                                                         \
    X(OnAsioSetFormat, IM_ASIO_SET_FORMAT)                                                         \
    X(OnAsioGetBufferBounds, IM_ASIO_GET_BUFFER_BOUNDS)                                            \
    X(OnAsioSetPreferredBufferSize, IM_ASIO_SET_PREFERRED_BUFFER_SIZE)                             \
    X(OnAsioGetLatencies, IM_ASIO_GET_LATENCIES)                                                   \
    X(OnAsioGetSharedBuffer, IM_ASIO_GET_SHARED_BUFFER)                                            \
    X(OnAsioSharedBufferReady, IM_ASIO_SHARED_BUFFER_READY)                                        \
    X(OnAsioStart, IM_ASIO_START)                                                                  \
    X(OnAsioStop, IM_ASIO_STOP)                                                                    \
    X(OnDebugLoopback, IM_DEBUG_LOOPBACK)                                                          \
    X(OnSimulateCallback, IM_SIMULATE_CALLBACK)                                                    \
    X(OnGenericDebug, IM_GENERIC_DEBUG)                                                            \
    X(OnGetDriverDashboard, IM_GET_DRIVER_DASHBOARD)                                               \
    X(OnBlockAudio, IM_BLOCK_AUDIO)                                                                \
    X(OnHwcfgSetOnBoardMonitorGain, IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN)                            \
    X(OnHwcfgGetOnBoardMonitorGain, IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN)                            \
    X(OnHwcfgGetBspMtu, IM_HWCFG_GET_BSP_MTU)                                                      \
    X(OnKxGdxi, IM_KX_GDXI)                                                                        \
    X(OnKxQuellon, IM_KX_QUELLON)                                                                  \
    X(OnKxGlx, IM_KX_GLX)                                                                          \
    X(OnKxBspRaw, IM_KX_BSP_RAW)                                                                   \
    X(OnUnnamedMessage, IM_KX_COMPLETELY_UNKNOWN)

// The AVStream operations, served on the internal path only.
#define KX_AVSM_SLOT_LIST(X)                                                                       \
    X(OnAvsmSetFormat, AVSM_SET_FORMAT)                                                            \
    X(OnAvsmGetSharedBuffer, AVSM_GET_SHARED_BUFFER)                                               \
    X(OnAvsmSharedBufferReady, AVSM_SHARED_BUFFER_READY)                                           \
    X(OnAvsmStart, AVSM_START)                                                                     \
    X(OnAvsmStop, AVSM_STOP)                                                                       \
    X(OnAvsmGetPid, AVSM_GET_PID)
