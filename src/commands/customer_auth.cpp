/*
 * Exposes the account module's sign-in, session and sign-out calls as commands without arguments.
 * The bodies take the context because `define_command` passes it, but leave it unused. They are
 * defined without a repository access, so the dispatcher does not treat them as shareable reads:
 * each one advances the change epoch before and after it runs.
 */
#include <cstddef>

#include "commands/command_families.h"
#include "account/account_status.h"
#include "account/device_sign_in.h"

namespace tolv {
namespace {

namespace account = customer_auth;

Result<account::DeviceSignInPrompt> start_customer_sign_in(CommandContext&) { return account::start_customer_sign_in(); }

Result<bool> poll_customer_sign_in(CommandContext&) { return account::poll_customer_sign_in(); }

// The null pointer stands for a success that carries no value.
Result<std::nullptr_t> cancel_customer_sign_in(CommandContext&) {
  account::cancel_customer_sign_in();
  return nullptr;
}

Result<account::SessionStatus> customer_session_status(CommandContext&) { return account::customer_session_status(); }

Result<Json> customer_account_status(CommandContext&) { return account::customer_account_status(); }

// Only the error text of a failed sign-out is passed on; a success answers null.
Result<std::nullptr_t> sign_out_customer(CommandContext&) {
  auto signed_out = account::sign_out_customer();
  if (!signed_out) return fail(signed_out.error());
  return nullptr;
}

}  // namespace

void add_customer_auth_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("start_customer_sign_in", start_customer_sign_in));
  commands.push_back(define_command("poll_customer_sign_in", poll_customer_sign_in));
  commands.push_back(define_command("cancel_customer_sign_in", cancel_customer_sign_in));
  commands.push_back(define_command("customer_session_status", customer_session_status));
  commands.push_back(define_command("customer_account_status", customer_account_status));
  commands.push_back(define_command("sign_out_customer", sign_out_customer));
}

}  // namespace tolv
