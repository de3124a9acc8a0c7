// Checks an XML file against an XML schema with xmllint (no network access).
#pragma once

#include <string>

namespace testsupport {

// "" when xmllint accepts file under schema, its complaint otherwise.
std::string xml_schema_errors(const std::string& schema, const std::string& file);

}  // namespace testsupport
