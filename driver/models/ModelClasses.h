// The seven model classes, one per group of product ids. What differs between them is in
// their records; each class will override only what a record cannot express. The MIDI
// models (9646, 9647, A368, C581) move onto the USB-MIDI base once it exists.
#pragma once

#include "ModelDevice.h"

class DeviceA361 final : public ModelDevice<AudioDeviceBase> {
  public:
    using ModelDevice::ModelDevice;
};

class Device964E final : public ModelDevice<AudioDeviceBase> {
  public:
    using ModelDevice::ModelDevice;
};

class Device9656 final : public ModelDevice<AudioDeviceBase> {
  public:
    using ModelDevice::ModelDevice;
};

class Device9646 final : public ModelDevice<AudioDeviceBase> {
  public:
    using ModelDevice::ModelDevice;
};

class Device9647 final : public ModelDevice<AudioDeviceBase> {
  public:
    using ModelDevice::ModelDevice;
};

class DeviceA368 final : public ModelDevice<AudioDeviceBase> {
  public:
    using ModelDevice::ModelDevice;
};

class DeviceC581 final : public ModelDevice<AudioDeviceBase> {
  public:
    using ModelDevice::ModelDevice;
};

using AudioModelDevice = ModelDevice<AudioDeviceBase>;
