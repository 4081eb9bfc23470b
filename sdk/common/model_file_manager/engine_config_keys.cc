/*
 * Holds the engine's configuration key names in one constexpr table in an anonymous namespace, so
 * code outside this file reaches it only through the two static accessors. GetInstance hands out
 * the whole table by reference, and Get returns one entry by index after a range check. The
 * trailing index comment on each literal lets a reader match the header's named index constants to
 * their strings. The order of entries is part of the contract: inserting or removing one shifts
 * every later index and silently changes what those constants resolve to.
 */
#include "sdk/common/model_file_manager/engine_config_keys.h"

namespace tamrel {

namespace {

// The size comes from Table, so more than kCount literals fails to compile. Fewer would leave the
// trailing slots value-initialized to null, which the unit test's null check catches.
constexpr EngineConfigKeys::Table kEngineConfigKeys = {
    "Tamrel.disable.audio.prefer.software.aac.decoder",  // 0
    "Tamrel.disable.audio.prefer.software.aac.encoder",  // 1
    "Tamrel.engine.disable.compliance.data.report",  // 2
    "Tamrel.engine.extra.ability.rps",  // 3
    "Tamrel.engine.extra.ability.svc",  // 4
    "Tamrel.engine.extra.ability.4k",  // 5
    "Tamrel.engine.extra.ability.virtual.background_blur",  // 6
    "Tamrel.engine.extra.ability.virtual.background_image_or_color",  // 7
    "Tamrel.engine.extra.ability.snapshot.and.upload",  // 8
    "Tamrel.engine.enable.notify.video.encoder.change.warning.event",  // 9
    "Tamrel.engine.music.detect.sensitivity",  // 10
    "Tamrel.engine.disable.video.encoder.adaptive.quantization",  // 11
    "Tamrel.engine.enable.ultimate.video.quality",  // 12
    "Tamrel.engine.enable.image.quality.enhancement",  // 13
    "Tamrel.engine.enable.video.encoder.region.of.interest",  // 14
    "Tamrel.engine.image.quality.enhancement.scene",  // 15
    "Tamrel.engine.qos.b.frame.gop.strategy",  // 16
    "Tamrel.engine.reduce.encode.bitrate.coefficient",  // 17
    "Tamrel.engine.enable.video.preprocessor.v3",  // 18
    "Tamrel.Video.decoder.max.cache.time.ms",  // 19
    "Tamrel.engine.enable.bgm.publish.add.echo.delay",  // 20
    "Tamrel.engine.bgm.publish.delay.with.bluetooth",  // 21
    "Tamrel.engine.bgm.publish.delay.without.bluetooth",  // 22
    "Tamrel.audio.capture.abnormal.detect.flag",  // 23
    "Tamrel.audio.enable.force.aaudio.under.chorus",  // 24
    "Tamrel.engine.disable.video.av1.encoder",  // 25
    "Tamrel.engine.first.i.frame.repeat.count",  // 26
    "Tamrel.engine.model.ai.ns.beta.version",  // 27
    "Tamrel.engine.model.ai.ec.60m.beta.version",  // 28
    "Tamrel.engine.model.ai.ec.95m.beta.version",  // 29
    "Tamrel.engine.model.ai.super.ns.reduction.beta.version",  // 30
    "Tamrel.engine.model.ai.voice.protection.beta.version",  // 31
    "Tamrel.engine.model.ai.ec.95m.mdf.beta.version",  // 32
    "Tamrel.engine.model.ai.dred.beta.version",  // 33
    "Tamrel.engine.model.ai.uplink.bicubic.beta.version",  // 34
    "Tamrel.engine.video.preprocessor.advanced.features.bitflags",  // 35
    "Tamrel.engine.set.live.qos.anchor.strategy.version",  // 36
    "Tamrel.engine.set.live.qos.audience.strategy.version",  // 37
    "Tamrel.engine.include.loopback.on.mixed.all.audio.callback",  // 38
    "Tamrel.engine.disable.set.system.recorder.on.startlocalaudio",  // 39
    "Tamrel.engine.enable.new.local.video.module",  // 40
    "Tamrel.engine.enable.video.enhancement.v2",  // 41
    "Tamrel.engine.face.enhancement.version",  // 42
    "Tamrel.engine.h264.to.hevc.bitrate.compensation.ratio",  // 43
    "Tamrel.engine.abnormal.silence.detect.threshold.rms.value",  // 44
    "Tamrel.engine.disable.rc.verify",  // 45
    "Tamrel.engine.video.software.encoder.advanced.features.bitflags",  // 46
    "Tamrel.engine.voice.beauty.type",  // 47
    "Tamrel.engine.enable.skip.decode.render.when.no.view",  // 48
    "Tamrel.engine.video.enhancement.noise.detect.iso.threshold",  // 49
    "Tamrel.SDK.common.voiceprint.denoise.infer.window.size",  // 50
    "Tamrel.SDK.common.voiceprint.denoise.target.threshold",  // 51
    "Tamrel.engine.video.enhancement.denoise.strength",  // 52
    "Tamrel.SDK.common.video.windows.virtual.background.default.inference.type",  // 53
};

}  // namespace

// Returns a reference rather than a copy. The table has static storage duration, so the reference
// stays valid for the life of the program and callers can iterate all kCount entries.
const EngineConfigKeys::Table& EngineConfigKeys::GetInstance() {
  return kEngineConfigKeys;
}

// Checks both ends before indexing, so out-of-range input yields null instead of a read past the
// array. For example, 54 or -1 returns null and 27 returns the ai.ns beta version key, so callers
// must test the result before using it as a string.
const char* EngineConfigKeys::Get(int index) {
  return index >= 0 && index < kCount ? kEngineConfigKeys[index] : nullptr;
}

}  // namespace tamrel
