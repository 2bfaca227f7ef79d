#pragma once
#include <string>

namespace zt {

// "401 Unauthorized": the code and its standard reason phrase (the code alone
// when it has none).
std::string http_status_text(long code);

}  // namespace zt
