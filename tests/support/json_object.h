// A flat JSON object of one line (strings and integers), as the console
// prints its events; enough to check them field by field.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

/// Field name to value: strings unescaped, numbers as their text.
using JsonObject = std::map<std::string, std::string>;

/// The object on line; nothing when the line is not one flat JSON object.
std::optional<JsonObject> ParseJsonObject(const std::string& line);

/// Every line of text parsed; a line that does not parse fails the test.
std::vector<JsonObject> ParseJsonLines(const std::string& text);

}  // namespace qv::test
