/*
 * Holds the three key tables that AudioConfigKeys hands out; each getter builds its vector on the
 * first call and returns a reference to that same vector afterwards. The position of each string
 * is the contract: the header's CommonKey, DesktopKey and AppleKey values are indices into these
 * vectors. Inserting, removing or reordering an entry shifts every later index, so a reader would
 * then fetch a different key under its old enumerator. The unit test pins the table sizes and
 * several entries at fixed indices.
 */
#include "audio/engine2/audio_config_keys.h"

namespace tamrel::audio {

// The tables are never destroyed: SDK threads may still read them while the
// process ends.

const std::vector<std::string>& AudioConfigKeys::GetCommonKeys() {
  // The pointer is initialized once, on the first call (C++ makes that initialization
  // thread-safe), and later calls skip the new. Index 21 serves both kMusicDetectReportFlags and
  // kAdaptiveBitrateFlagByMusicDetecting, which are both 21. The prefixes are not uniform: index
  // 35 starts "Tamrel.engine." and index 40 "Tamrel.audio.", and the test checks both strings in
  // full.
  static const auto* keys = new std::vector<std::string>{
      "Tamrel.Audio.common.force.sample.rate",
      "Tamrel.Audio.common.force.channels",
      "Tamrel.Audio.common.force.bitrate.kbps",
      "Tamrel.Audio.common.force.system.volume.type",
      "Tamrel.Audio.common.force.set.aec.level",
      "Tamrel.Audio.common.force.set.ans.level",
      "Tamrel.Audio.common.force.set.agc.level",
      "Tamrel.Audio.common.analog_agc.disabled",
      "Tamrel.Audio.common.ai.module.enabled",
      "Tamrel.Audio.common.enable.ai.ec.module",
      "Tamrel.Audio.common.ai.ec.model.type",
      "Tamrel.Audio.common.restart.unhealthy.device.enabled",
      "Tamrel.Audio.common.max.streams.to.play",
      "Tamrel.Audio.common.dsp.ref.signal.cache.strategy",
      "Tamrel.Audio.common.bgm.publish.delay.ms",
      "Tamrel.Audio.common.howling.process.type",
      "Tamrel.Audio.common.agc.version",
      "Tamrel.Audio.common.bandwidth.saving.mode",
      "Tamrel.Audio.common.enable.send.eos.packet.after.muted",
      "Tamrel.Audio.common.vad.non.voice.duration.threshold.for.eos",
      "Tamrel.Audio.common.enable.send.eos.packet.in.dtx",
      "Tamrel.Audio.common.zdx.adaptive.bitrate.flag.by.music.detecting",
      "Tamrel.Audio.common.force.voip.mode.with.bluetooth.headset",
      "Tamrel.Audio.common.force.media.mode.with.wired.headset",
      "Tamrel.Audio.common.ans.version",
      "Tamrel.Audio.common.volume.adjuster.strategy",
      "Tamrel.Audio.common.disable.stereo.capture",
      "Tamrel.Audio.common.disable.microphone.snr.selection",
      "Tamrel.Audio.common.disable.stereo.3a.processing",
      "Tamrel.Audio.common.iobuffer.duration.factor",
      "Tamrel.Audio.common.abnormal.health.threshold.for.erasing.captured.voice",
      "Tamrel.Audio.common.disable.custom.3a.level",
      "Tamrel.Audio.common.disable.audio.device.v3",
      "Tamrel.Audio.common.ains.style",
      "Tamrel.Audio.common.smart.3a.strategy.flag",
      "Tamrel.engine.music.detect.interval",
      "Tamrel.Audio.common.dsp.version",
      "Tamrel.Audio.common.ains.near.field.threshold",
      "Tamrel.Audio.common.enable.software.ear.monitoring.include.effects",
      "Tamrel.Audio.Android.enable.apply.microphone.permission.on.demand",
      "Tamrel.audio.disable.3a.optimization.for.sound.card",
      "Tamrel.Audio.common.dsp.feed.patch.strategy",
      "Tamrel.Audio.common.aec.beginning.mute.config",
      "Tamrel.Audio.common.bgm.memory.cache.duration.in.seconds",
      "Tamrel.Audio.common.player.resident.mode",
      "Tamrel.Audio.common.timestamp.correction.threshold.ms",
      "Tamrel.Audio.common.reverb.effect.version",
      "Tamrel.Audio.common.bgm.volume.equalize.mode",
      "Tamrel.Audio.common.ruvo.delay.estimate.mode",
      "Tamrel.Audio.common.loopback.record.strategy",
      "Tamrel.Audio.common.adaptive.ans.mode",
      "Tamrel.Audio.common.disable.read.playout.data.async",
  };
  // Returns the heap vector itself; since nothing deletes it, the reference stays usable for the
  // rest of the process.
  return *keys;
}

// Eight keys; kDisableHdmiAudioDevice (4) points at an entry whose text says "common" although it
// sits in this table, and indices 3, 5, 6 and 7 have no enumerator in the header.
const std::vector<std::string>& AudioConfigKeys::GetDesktopKeys() {
  static const auto* keys = new std::vector<std::string>{
      "Tamrel.Audio.windows.enable.blacklist",
      "Tamrel.Audio.desktop.microphone.switch.strategy",
      "Tamrel.Audio.desktop.speaker.switch.strategy",
      "Tamrel.Audio.windows.hardware.3a.enabled",
      "Tamrel.Audio.common.disable.hdmi.audio.device",
      "Tamrel.Audio.windows.soundcard.white.list.strategy",
      "Tamrel.Audio.windows.audio.client.category",
      "Tamrel.Audio.windows.bluetooth.query.timeout.ms",
  };
  return *keys;
}

// Eleven keys mixing iOS and mac entries; only indices 6 and 10 have enumerators, so any change in
// front of them moves both loopback keys.
const std::vector<std::string>& AudioConfigKeys::GetAppleKeys() {
  static const auto* keys = new std::vector<std::string>{
      "Tamrel.Audio.iOS.enable.physical.mute.button.control.play.volume",
      "Tamrel.Audio.iOS.disable.releasing.audio.focus.on.release.audio.unit",
      "Tamrel.Audio.iOS.disable.audio.session.category.option.default.to.speaker",
      "Tamrel.Audio.iOS.enable.switch.to.bluetooth.forcely.on.interruption.ended",
      "Tamrel.Audio.iOS.disable.audio.session.category.option.mix.with.others",
      "Tamrel.Audio.iOS.disable.restore.audio.session.category.on.stop",
      "Tamrel.Audio.mac.disable.audio.device.io.recorder.for.mac.loopback",
      "Tamrel.Audio.ios.audio.device.advanced.options.disable.bitflags",
      "Tamrel.Audio.ios.enable.hook.audio.session",
      "Tamrel.Audio.ios.enable.ios.avroute.picker.view.compatible.mode",
      "Tamrel.Audio.mac.disable.screen.capture.kit.for.mac.loopback",
  };
  return *keys;
}

}  // namespace tamrel::audio
