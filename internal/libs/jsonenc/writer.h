#ifndef KOLVARINE_INTERNAL_LIBS_JSONENC_WRITER_H_
#define KOLVARINE_INTERNAL_LIBS_JSONENC_WRITER_H_

// A streaming JSON writer: records write themselves straight into one output
// text, key by key, with no tree of values in between. Texts are escaped as
// Append escapes them (jsonenc.h: <, > and & as \u003c, \u003e, \u0026). Commas
// are placed by the writer; the caller only balances Begin and End.
//
//   jsonenc::Writer w(out);
//   w.BeginObject().Key("secrets").BeginArray();
//   for (...) record.AppendJSON(w);
//   w.EndArray().EndObject();

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kolvarine::jsonenc {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& BeginObject() { return Open('{'); }
  Writer& EndObject() { return Close('}'); }
  Writer& BeginArray() { return Open('['); }
  Writer& EndArray() { return Close(']'); }
  // The next value is this member's.
  Writer& Key(std::string_view key);

  Writer& String(std::string_view value);
  Writer& Int(int64_t value);
  Writer& Bool(bool value);

 private:
  // A comma unless this is the first value of its object or array, or a
  // member's value after its key.
  void Separate();
  Writer& Open(char c);
  Writer& Close(char c);

  std::string& out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace kolvarine::jsonenc

#endif  // KOLVARINE_INTERNAL_LIBS_JSONENC_WRITER_H_
