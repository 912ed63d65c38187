#pragma once
// The model that answered an AI request, from the response header "x-litellm-model-id".
#include <optional>
#include <string>

#include "net/http_client.h"

namespace tolv {

// The header's value when present and made only of visible ASCII (space to "~") and tabs.
std::optional<std::string> answering_model_id(const net::HttpResponse& response);

}  // namespace tolv
