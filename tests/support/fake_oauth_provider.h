#pragma once
// A small OAuth provider on 127.0.0.1 for tests: a token endpoint and a user endpoint that record
// what they receive and answer what the test sets.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosting_auth/oauth_client.h"
#include "json/json.h"

namespace httplib {
class Server;
}

namespace tolv::testing {

struct RecordedRequest {
  std::map<std::string, std::string> form;  // decoded form fields
  std::map<std::string, std::string> headers;  // names in lower case
};

class FakeOAuthProvider {
 public:
  FakeOAuthProvider();
  ~FakeOAuthProvider();

  ProviderEndpoints endpoints() const;
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set_token_reply(int status, Json body);
  void set_user_reply(Json body);
  std::vector<RecordedRequest> token_requests() const;
  std::vector<RecordedRequest> user_requests() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int token_status_ = 200;
  Json token_body_;
  Json user_body_;
  std::vector<RecordedRequest> token_requests_;
  std::vector<RecordedRequest> user_requests_;
};

}  // namespace tolv::testing
