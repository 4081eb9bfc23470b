/*
 * Reads one layer from the model file and gives layers the shared tools for running it. Read takes
 * the header first: input positions, activation codes, reserve bytes, then the byte length of the
 * layer data. It then calls the subclass's ReadLayerData, which lists its parameters and arrays
 * for ReadDataFields. ReadDataFields checks every array length against both the bytes left in the
 * source and the declared data length, and ReadWeight decodes each array in fixed-size chunks. At
 * run time a layer's Forward sizes output_ through EnsureOutput and passes its results through
 * ApplyActivations.
 */
#include "zorvel/layer/base_layer.h"

#include <algorithm>
#include <cstring>

#include "zorvel/layer/activation/activation.h"
#include "zorvel/zorvel_log.h"
#include "zorvel/zorvel_types.h"

namespace tamrel::zorvel {

namespace {

// Stored values decoded per read of the weight arrays.
constexpr int32_t kWeightChunkValues = 4096;

// The caller has already passed count through CheckCount, so this reserve is bounded by the bytes
// the source still holds; a short read returns false and keeps the values read so far.
bool ReadInt32List(BinaryReader* reader, int32_t count, std::vector<int32_t>* values) {
  values->reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t value = 0;
    if (!reader->ReadInt32(&value))
      return false;
    values->push_back(value);
  }
  return true;
}

// bytes must hold count stored values at tensor_type's width. Scaled types map the stored integer
// into about [-0.5, 0.5]: int8 127 gives 127/255 ≈ 0.498 and int16 -32768 gives about -0.5.
// Unscaled integer types keep the integer value, and every other type is read as four
// little-endian bytes of float bits.
void DecodeWeights(const uint8_t* bytes, int32_t count, float* destination, int32_t tensor_type) {
  // The nearest floats to 1/255 and 1/65535.
  constexpr float kInt8Scale = 1.0f / 255.0f;
  constexpr float kInt16Scale = 1.0f / 65535.0f;
  for (int32_t i = 0; i < count; ++i) {
    switch (tensor_type) {
      case kTensorInt8Scaled:
        destination[i] = static_cast<float>(static_cast<int8_t>(bytes[i])) * kInt8Scale;
        break;
      case kTensorInt8:
        destination[i] = static_cast<float>(static_cast<int8_t>(bytes[i]));
        break;
      case kTensorInt16Scaled:
      case kTensorInt16: {
        const int16_t stored =
            static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        destination[i] = tensor_type == kTensorInt16Scaled
                             ? static_cast<float>(stored) * kInt16Scale
                             : static_cast<float>(stored);
        break;
      }
      default: {
        const uint32_t bits = static_cast<uint32_t>(bytes[4 * i]) |
                              (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
                              (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) |
                              (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
        std::memcpy(&destination[i], &bits, sizeof(float));
        break;
      }
    }
  }
}

}  // namespace

// A header failure skips ReadLayerData, so a subclass reads its data only after a full header.
bool BaseLayer::Read(BinaryReader* reader, int32_t tensor_type) {
  if (!ReadLayerHeader(reader)) {
    ZORVEL_LOG("BaseLayer read layer header failed");
    return false;
  }
  if (!ReadLayerData(reader, tensor_type)) {
    ZORVEL_LOG("BaseLayer read layer data failed");
    return false;
  }
  return true;
}

bool BaseLayer::ReadLayerHeader(BinaryReader* reader) {
  int32_t input_count = 0;
  // Each input position is four bytes, so a count larger than the source can hold fails before any
  // allocation.
  if (!reader->ReadInt32(&input_count) ||
      !reader->CheckCount("input count", input_count, kInt32Bytes) ||
      !ReadInt32List(reader, input_count, &input_positions_)) {
    return false;
  }

  int32_t activation_count = 0;
  if (!reader->ReadInt32(&activation_count) ||
      !reader->CheckCount("activation count", activation_count, kInt32Bytes)) {
    return false;
  }
  // Bounded by the CheckCount above, since each code takes four bytes in the file.
  activations_.reserve(static_cast<size_t>(activation_count));
  for (int32_t i = 0; i < activation_count; ++i) {
    int32_t code = 0;
    if (!reader->ReadInt32(&code))
      return false;
    // Kept as read, so that the load can name the code it refuses.
    CheckActivationType(code);
    ZORVEL_LOG("activatino: %s", ActivationTypeName(code));
    activations_.push_back(code);
  }

  int32_t reserve_length = 0;
  // CheckReserveDataLength decides which lengths are allowed; a length of 0 reads no bytes and
  // leaves reserve_ empty.
  if (!reader->ReadInt32(&reserve_length))
    return false;
  if (!CheckReserveDataLength(reserve_length))
    return false;
  if (reserve_length > 0) {
    reserve_.resize(static_cast<size_t>(reserve_length));
    if (!reader->ReadBytes(reserve_.data(), reserve_.size()))
      return false;
  }

  // This is the last header field: the byte length that ReadDataFields later measures the layer
  // data against.
  return reader->ReadInt32(&layer_data_length_);
}

bool BaseLayer::ReadDataFields(BinaryReader* reader,
                               int32_t tensor_type,
                               std::initializer_list<DataField> fields) {
  // A tensor type with no element size refuses the whole layer before any field is read.
  const int32_t element_size = TensorElementSize(tensor_type);
  if (element_size == 0)
    return false;
  int64_t total_read_size = 0;
  for (const DataField& field : fields) {
    if (field.parameter) {
      if (!reader->ReadInt32(field.parameter))
        return false;
      total_read_size += kInt32Bytes;
    } else {
      int32_t byte_length = 0;
      if (!reader->ReadInt32(&byte_length))
        return false;
      total_read_size += kInt32Bytes;
      // A byte_length of 40 with 4-byte elements gives count 10 and array_bytes 40; the count, not
      // byte_length, decides how much is read.
      const int32_t count = byte_length / element_size;
      const int64_t array_bytes = static_cast<int64_t>(count) * element_size;
      // Every array is bounded before anything is allocated for it: by the
      // bytes the source still holds, and by the declared length (past it
      // the final check could only fail).
      if (count < 0 || array_bytes > reader->Remaining()) {
        ZORVEL_LOG("array length is invalid, length[%d] remaining_bytes[%lld]", byte_length,
                   static_cast<long long>(reader->Remaining()));
        return false;
      }
      // Example: with layer_data_length_ 48, five parameters (20 bytes) and a 4-byte array length
      // leave 24 bytes, so an array of up to 24 bytes passes here.
      if (total_read_size + array_bytes > layer_data_length_) {
        ZORVEL_LOG("check layer data size failed, expect_size[%d] total_read_size[%lld]",
                   layer_data_length_, static_cast<long long>(total_read_size + array_bytes));
        return false;
      }
      // The array is zero-filled to its size before ReadWeight writes into its buffer; a count of
      // 0 leaves it empty.
      field.array->assign(static_cast<size_t>(count), 0.0f);
      if (count > 0 && !ReadWeight(reader, count, field.array->data(), tensor_type))
        return false;
      total_read_size += array_bytes;
    }
    // Checked after every field: with layer_data_length_ 20, the five parameters of a conv1d layer
    // end the read, and both arrays keep their earlier values.
    if (total_read_size == layer_data_length_)
      return true;
  }
  if (total_read_size != layer_data_length_) {
    ZORVEL_LOG("check layer data size failed, expect_size[%d] total_read_size[%lld]",
               layer_data_length_, static_cast<long long>(total_read_size));
    return false;
  }
  return true;
}

// Needs a count of at least 1 and a destination that already holds count floats; the caller sizes
// it.
bool BaseLayer::ReadWeight(BinaryReader* reader,
                           int32_t count,
                           float* destination,
                           int32_t tensor_type) {
  if (count <= 0 || !destination)
    return false;
  const int32_t element_size = TensorElementSize(tensor_type);
  if (element_size == 0) {
    ZORVEL_LOG("ReadWeight failed, unsupported tensor type: %d", tensor_type);
    return false;
  }
  // One buffer of at most kWeightChunkValues values is reused for every chunk, whatever the
  // array's total size. For example, 10000 four-byte values are read as 4096, 4096 and 1808 values
  // through a 16384-byte buffer.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min(count, kWeightChunkValues)) *
                             static_cast<size_t>(element_size));
  for (int32_t done = 0; done < count;) {
    const int32_t chunk = std::min(count - done, kWeightChunkValues);
    if (!reader->ReadBytes(bytes.data(), static_cast<size_t>(chunk) * element_size)) {
      ZORVEL_LOG("ReadWeight read %s failed",
                 element_size == 1 ? "int8" : (element_size == 2 ? "int16" : "float"));
      return false;
    }
    DecodeWeights(bytes.data(), chunk, destination + done, tensor_type);
    done += chunk;
  }
  return true;
}

// Codes run in file order, each over the result of the one before.
bool BaseLayer::ApplyActivations(float* values, int n) const {
  for (int32_t code : activations_) {
    if (!DoActivationFunction(values, values, n, code))
      return false;
  }
  return true;
}

void BaseLayer::EnsureOutput(int32_t n) {
  // The tensor is rebuilt only when the size changes, so later frames reuse it and each result
  // overwrites the previous one.
  if (output_.size() != static_cast<size_t>(n))
    output_ = ZorvelTensor(1, 1, n);
}

bool BaseLayer::CheckPositive(const char* layer, const char* name, int32_t value) {
  // 1 is the least value accepted; 0 and negatives are refused.
  if (value >= 1)
    return true;
  ZORVEL_LOG("%s %s is invalid: %d", layer, name, value);
  return false;
}

bool BaseLayer::CheckArraySize(const char* layer,
                               const char* name,
                               const std::vector<float>& array,
                               int64_t needed) {
  // An array longer than needed is accepted; the extra values are never refused.
  if (static_cast<int64_t>(array.size()) >= needed)
    return true;
  ZORVEL_LOG("%s %s holds %zu values, forward reads %lld", layer, name, array.size(),
             static_cast<long long>(needed));
  return false;
}

}  // namespace tamrel::zorvel
