# The device driver's core: the root device class and its dispatch, the audio device
# base's dispatch side, registry parameters, application contexts and the framework glue.
if(TARGET kx_core_rings AND TARGET kx_core_converter AND TARGET kx_protocol)
  set(_core ${CMAKE_CURRENT_LIST_DIR})
  add_library(kx_core STATIC
    ${_core}/parameters/DeviceParameters.cpp
    ${_core}/parameters/RegistryParameterStore.cpp
    ${_core}/appcontext/AppContext.cpp
    ${_core}/appcontext/AppContextDelivery.cpp
    ${_core}/appcontext/AppContextThread.cpp
    ${_core}/appcontext/AppContextList.cpp
    ${_core}/device/UsbDeviceRoot.cpp
    ${_core}/device/UsbDeviceRootRejects.cpp
    ${_core}/device/UsbDeviceRootDispatch.cpp
    ${_core}/device/UsbDeviceRootFiles.cpp
    ${_core}/device/UsbDeviceRootPower.cpp
    ${_core}/device/UsbDeviceRootStart.cpp
    ${_core}/device/UsbDeviceRootUsb.cpp
    ${_core}/usb/UsbPipes.cpp
    ${_core}/usb/ControlTransfer.cpp
    ${_core}/usb/UsbControlPacket.cpp
    ${_core}/usb/EndpointWalk.cpp
    ${_core}/usb/IdleWake.cpp
    ${_core}/streaming/TransferAllocation.cpp
    ${_core}/streaming/StreamControl.cpp
    ${_core}/streaming/TransferSubmission.cpp
    ${_core}/streaming/TransferCompletion.cpp
    ${_core}/streaming/RootProcessing.cpp
    ${_core}/streaming/InterleavedSamples.cpp
    ${_core}/device/MessageSlots.cpp
    ${_core}/device/RequestBuffers.cpp
    ${_core}/device/AudioDeviceBaseDispatch.cpp
    ${_core}/device/AudioDeviceBaseSimulateCallback.cpp
    ${_core}/device/AudioDeviceBaseClients.cpp
    ${_core}/device/AudioDeviceBaseAsio.cpp
    ${_core}/device/AudioDeviceBaseAvStream.cpp
    ${_core}/device/AudioDeviceBaseDebug.cpp
    ${_core}/device/AudioDeviceBaseQuantum.cpp
    ${_core}/device/ClientQuantum.cpp
    ${_core}/entry/DriverEntry.cpp
    ${_core}/entry/DeviceAdd.cpp
    ${_core}/entry/PnpPowerCallbacks.cpp
    ${_core}/entry/PowerStateName.cpp
    ${_core}/entry/FileCallbacks.cpp
    ${_core}/entry/QueueCallbacks.cpp
    ${_core}/audio/Mixing.cpp
    ${_core}/audio/AudioClient.cpp
    ${_core}/audio/AsioClient.cpp
    ${_core}/audio/AvStreamClient.cpp)
  kx_kernel_code(kx_core)
  target_include_directories(kx_core PUBLIC ${_core})
  target_link_libraries(kx_core PUBLIC kx_core_rings kx_core_primitives kx_core_converter kx_protocol kx_kplat)

  foreach(_tests parameters appcontext device entry audio streaming usb)
    if(EXISTS ${_core}/${_tests}/tests/Tests.cmake)
      include(${_core}/${_tests}/tests/Tests.cmake)
    endif()
  endforeach()
  foreach(_fuzz device streaming)
    if(EXISTS ${_core}/${_fuzz}/fuzz/Fuzz.cmake)
      include(${_core}/${_fuzz}/fuzz/Fuzz.cmake)
    endif()
  endforeach()
endif()
