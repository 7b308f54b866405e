// The seven model classes, one per group of product ids. What differs between them is in
// their records; each class will override only what a record cannot express. The MIDI
// models (9646, 9647, A368, C581) stand on the USB-MIDI base.
#pragma once

#include "MidiModel.h"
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

class Device9646 final : public MidiModel {
  public:
    using MidiModel::MidiModel;
};

class Device9647 final : public MidiModel {
  public:
    using MidiModel::MidiModel;
};

class DeviceA368 final : public MidiModel {
  public:
    using MidiModel::MidiModel;
};

class DeviceC581 final : public MidiModel {
  public:
    using MidiModel::MidiModel;
};

using AudioModelDevice = ModelDevice<AudioDeviceBase>;
using MidiModelDevice = ModelDevice<MidiUsbDevice>;
