// The default show's music: "happo.s3m", written for the show's effects (see README.md).
#pragma once

#include "s3m_writer.h"

namespace showgen {

// The channels of the arrangement, one part each.
enum Channel : uint8_t {
  KickChannel,
  SnareChannel,
  HatChannel,
  OpenHatChannel,
  CrashChannel,
  ClapChannel,
  TomChannel,
  StabChannel,
  BassChannel,
  PadChannel1,
  PadChannel2,
  PadChannel3,
  LeadChannel,
  ArpChannel,
  FxChannel,
  EchoChannel,  // the lead again, later and softer
  ChannelCount,
};

Module composeModule();

}  // namespace showgen
