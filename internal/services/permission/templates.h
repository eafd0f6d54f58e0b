#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_TEMPLATES_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_TEMPLATES_H_

// Templates in rule texts: "{{ identity.metadata.team }}" inside a custom role's
// rules stands for a value of the actor's.

#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace kolvarine::permission {

// `text` with every "{{", one or more characters other than "}", "}}" replaced
// when its inner text, trimmed of white space and split at ".", names a value
// through nested objects of `vars`. A text value goes in JSON-escaped without its
// quotes, any other value as its JSON text; a path that names nothing leaves the
// template as written.
std::string FillTemplates(std::string_view text, const boost::json::object& vars);

}  // namespace kolvarine::permission

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_TEMPLATES_H_
