#include "internal/ee/services/externalkms/aws/xml.h"

#include <expat.h>

#include <memory>

namespace kolvarine::externalkms::aws {
namespace {

constexpr size_t kMaxDepth = 16;
constexpr size_t kMaxElements = 1000;

struct State {
  XML_Parser parser;
  std::vector<std::string> path{};
  cipher::SecretBytes text{};  // of the innermost open element
  bool has_child = false;      // the innermost open element has a child element
  size_t elements = 0;
  const char* failure = nullptr;
  std::vector<XmlLeaf>* leaves;

  void Stop(const char* why) {
    if (failure == nullptr) failure = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

std::string Joined(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

void OnStart(void* user, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<State*>(user);
  if (s->path.size() >= kMaxDepth) return s->Stop("XML nested too deeply");
  if (++s->elements > kMaxElements) return s->Stop("XML has too many elements");
  s->path.emplace_back(name);
  s->text.Clear();
  s->has_child = false;
}

void OnEnd(void* user, const XML_Char*) {
  auto* s = static_cast<State*>(user);
  if (!s->has_child) s->leaves->push_back({Joined(s->path), std::move(s->text)});
  s->text = cipher::SecretBytes();
  s->path.pop_back();
  s->has_child = true;  // for the parent
}

void OnText(void* user, const XML_Char* data, int len) {
  auto* s = static_cast<State*>(user);
  if (!s->has_child) s->text.Append({data, static_cast<size_t>(len)});
}

void OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<State*>(user)->Stop("XML document type declarations are not accepted");
}

}  // namespace

errutil::Result<XmlLeaves> XmlLeaves::Parse(std::string_view xml) {
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                 XML_ParserFree);
  if (!parser) return errutil::Fail(errutil::Err("creating XML parser"));
  XmlLeaves out;
  State state{.parser = parser.get(), .leaves = &out.leaves_};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    if (state.failure != nullptr) return errutil::Fail(errutil::Err(state.failure));
    return errutil::Fail(errutil::Errorf("invalid XML at line {}: {}",
                                         XML_GetCurrentLineNumber(parser.get()),
                                         XML_ErrorString(XML_GetErrorCode(parser.get()))));
  }
  return out;
}

const cipher::SecretBytes* XmlLeaves::Find(std::string_view path) const {
  for (const XmlLeaf& leaf : leaves_) {
    std::string_view p = leaf.path;
    if (p == path ||
        (p.size() > path.size() && p.ends_with(path) && p[p.size() - path.size() - 1] == '/')) {
      return &leaf.text;
    }
  }
  return nullptr;
}

}  // namespace kolvarine::externalkms::aws
