// Marks the public API that libkelvora.so exports (everything else is hidden).
#ifndef SDK_KELVORA_QK_KELVORA_EXPORT_H_
#define SDK_KELVORA_QK_KELVORA_EXPORT_H_

#define QK_KELVORA_EXPORT __attribute__((visibility("default")))

#endif  // SDK_KELVORA_QK_KELVORA_EXPORT_H_
