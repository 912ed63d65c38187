// The HTTP client's bounds on what a peer sends: body and header sizes, refusal bodies,
// redirects and the speed floor, against a loopback peer that misbehaves.
#include <gtest/gtest.h>

#include <chrono>

#include "net/http_client.h"
#include "net/reply_excerpt.h"
#include "support/hostile_http_server.h"

namespace tolv::net {
namespace {

using testing::HostileHttpServer;
using Kind = TransferFailure::Kind;

// The 20 seconds are a backstop: a bound that failed to act would show up as a time-out instead of
// hanging the test.
HttpClient client_with(std::size_t max_body, bool follow = true) {
  HttpClientOptions options;
  options.follow_redirects = follow;
  options.total_timeout = std::chrono::seconds(20);
  options.max_body_bytes = max_body;
  return HttpClient(options);
}

// One piece of 16384 bytes already exceeds the 1000-byte bound that the first test sets.
HostileHttpServer::Answer endless(int status) {
  HostileHttpServer::Answer answer;
  answer.status = status;
  answer.piece = std::string(16384, 'x');
  return answer;
}

// Checks the bound from both sides, with the body kept in the reply and with it handed to a hook.
// An endless body fails as TooLarge in both forms, and a body of exactly 1000 bytes is delivered
// whole.
TEST(HttpClientBounds, BodyPastTheBoundEndsTheTransferKeptOrStreamed) {
  HostileHttpServer peer;
  peer.answer("/endless", endless(200));
  HostileHttpServer::Answer exact;
  exact.piece = "0123456789";
  // The ten characters are repeated up to this total, which gives 100 pieces.
  exact.piece_bytes = 1000;
  peer.answer("/exact", exact);
  const HttpClient client = client_with(1000);

  auto kept = client.send_classified({"GET", peer.origin() + "/endless", {}, {}});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().kind, Kind::TooLarge);
  EXPECT_EQ(kept.error().detail, "response body exceeds the 1000 bytes limit");

  std::size_t streamed = 0;
  TransferHooks hooks;
  hooks.on_chunk = [&](std::string_view chunk) {
    streamed += chunk.size();
    return true;
  };
  auto streaming = client.send_classified({"GET", peer.origin() + "/endless", {}, {}}, hooks);
  ASSERT_FALSE(streaming);
  EXPECT_EQ(streaming.error().kind, Kind::TooLarge);
  // The hook may see part of the body before the transfer fails, but no byte past the bound, even
  // though one piece from the peer is sixteen times as large.
  EXPECT_LE(streamed, 1000u);

  // Exactly the bound is a whole reply.
  auto whole = client.send({"GET", peer.origin() + "/exact", {}, {}});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->body.size(), 1000u);
}

// The bound counts the whole body, not each piece: one byte past it, in pieces far smaller than
// the bound, ends the transfer, kept or streamed.
TEST(HttpClientBounds, OneBytePastTheBoundInSmallPiecesEndsTheTransfer) {
  HostileHttpServer peer;
  HostileHttpServer::Answer one_past;
  one_past.piece = "0123456789";
  // 100 full pieces bring the sum to 1000, which is still allowed, and the single byte after them
  // makes 1001. A check of each piece alone would let this body through, as none is longer than
  // ten bytes.
  one_past.piece_bytes = 1001;
  // Spreads the pieces out in time so that they reach the client separately and not joined into
  // one chunk.
  one_past.pause = std::chrono::milliseconds(5);
  one_past.content_type = "application/octet-stream";  // sent as written, not compressed whole
  peer.answer("/one-past", one_past);
  const HttpClient client = client_with(1000);

  auto kept = client.send_classified({"GET", peer.origin() + "/one-past", {}, {}});
  ASSERT_FALSE(kept) << kept->body.size() << " bytes kept";
  EXPECT_EQ(kept.error().kind, Kind::TooLarge);

  std::size_t streamed = 0;
  std::size_t pieces = 0;
  TransferHooks hooks;
  hooks.on_chunk = [&](std::string_view chunk) {
    streamed += chunk.size();
    ++pieces;
    return true;
  };
  auto streaming = client.send_classified({"GET", peer.origin() + "/one-past", {}, {}}, hooks);
  ASSERT_FALSE(streaming);
  EXPECT_EQ(streaming.error().kind, Kind::TooLarge);
  EXPECT_LE(streamed, 1000u);
  // Pieces were passed on before the one that met the bound: the sum, not a piece, ended it.
  EXPECT_GE(pieces, 1u) << "the body came in one piece, so this does not test the sum";
}

// Uses a client with default options, so it holds the default of 8 MiB fixed as well as the memory
// spent on reaching it.
TEST(HttpClientBounds, DefaultBoundStopsAHugeReplyEarlyAndInLittleMemory) {
  HostileHttpServer peer;
  peer.answer("/huge", endless(200));
  // Reset first, so that peaks from earlier tests in the same process do not hide growth here.
  testing::reset_peak_resident();
  const auto before = testing::peak_resident_bytes();
  auto reply = HttpClient().send_classified({"GET", peer.origin() + "/huge", {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().detail, "response body exceeds the 8 MiB limit");
  EXPECT_LT(testing::peak_resident_bytes() - before, 64u * 1024 * 1024);
}

// An oversized body under an error status is treated differently from one under 200: it is cut at
// kMaxErrorBodyBytes and the reply still succeeds, so the caller learns the status.
TEST(HttpClientBounds, RefusalBodiesAreCutAndStillAnswer) {
  HostileHttpServer peer;
  peer.answer("/refused", endless(500));
  // Without a hook the cut body ends up in the reply; with one it goes to the hook. The same size
  // is expected on either way.
  for (bool streamed : {false, true}) {
    std::string received;
    TransferHooks hooks;
    if (streamed) {
      hooks.on_chunk = [&](std::string_view chunk) {
        received.append(chunk);
        return true;
      };
    }
    auto reply = client_with(kDefaultMaxBodyBytes).send_with({"GET", peer.origin() + "/refused", {}, {}}, hooks);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ((streamed ? received : reply->body).size(), kMaxErrorBodyBytes) << streamed;
  }
  // What goes into a message is shorter still.
  const std::string excerpt = reply_excerpt(std::string(kMaxErrorBodyBytes, 'x'));
  // The ellipsis is added on top of the kReplyExcerptChars characters, not counted among them, and
  // a text that fits gets none.
  EXPECT_EQ(excerpt, std::string(kReplyExcerptChars, 'x') + "…");
  EXPECT_EQ(reply_excerpt("oops"), "oops");
  // A lone 0xff byte is not valid UTF-8 and is replaced by U+FFFD, the bytes ef bf bd, so the
  // excerpt can go into a message as proper text.
  EXPECT_EQ(reply_excerpt("a\xff"), "a\xef\xbf\xbd");
}

// A redirect is followed within the same origin and up to kMaxRedirects times. One that leads to
// another origin, or one too many, ends as a Redirect failure.
TEST(HttpClientBounds, RedirectsStayWithinTheOriginAndAreFew) {
  HostileHttpServer peer;
  HostileHttpServer foreign;
  foreign.fixed("/facts", 200, R"({"name":"elsewhere"})");
  peer.fixed("/target", 200, "here");
  peer.redirect("/same", "/target");
  peer.redirect("/away", foreign.origin() + "/facts");
  peer.redirect("/loop", "/loop");
  const HttpClient client = client_with(kDefaultMaxBodyBytes);

  auto same = client.send({"GET", peer.origin() + "/same", {}, {}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->body, "here");

  auto away = client.send_classified({"GET", peer.origin() + "/away", {}, {}});
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, Kind::Redirect);
  EXPECT_EQ(away.error().detail, "redirect to another origin refused");
  // The refusal comes before a request is made, so the other server sees nothing.
  EXPECT_EQ(foreign.hits("/facts"), 0);

  auto loop = client.send_classified({"GET", peer.origin() + "/loop", {}, {}});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, Kind::Redirect);
  // The first request plus kMaxRedirects followed ones; the redirect after those is refused
  // without another hit.
  EXPECT_EQ(peer.hits("/loop"), static_cast<int>(kMaxRedirects) + 1);

  // A client that does not follow answers the redirect itself.
  auto unfollowed = client_with(kDefaultMaxBodyBytes, false).send({"GET", peer.origin() + "/away", {}, {}});
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
}

TEST(HttpClientBounds, HeaderFloodEndsTheTransfer) {
  HostileHttpServer peer;
  HostileHttpServer::Answer flood;
  // 400 values of 1000 bytes make 400000 bytes, well past 256 KiB, which is 262144. With names and
  // line ends counted, the limit is reached at around the 259th header.
  for (int i = 0; i < 400; ++i) flood.headers.emplace_back("X-Fill-" + std::to_string(i), std::string(1000, 'h'));
  // No body is sent, so TooLarge can come from the headers alone.
  flood.piece_bytes = 0;
  peer.answer("/flood", flood);
  auto reply = HttpClient().send_classified({"GET", peer.origin() + "/flood", {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::TooLarge);
  EXPECT_EQ(reply.error().detail, "response headers exceed the 256 KiB limit");
}

TEST(HttpClientBounds, TransferBelowTheSpeedFloorIsAbandoned) {
  HostileHttpServer peer;
  HostileHttpServer::Answer trickle;
  trickle.piece = "x";
  // One byte every 100 ms is about 10 bytes a second, a hundredth of the floor of 1000 set below.
  // Data keeps arriving, so a check for silence alone would not end this transfer.
  trickle.pause = std::chrono::milliseconds(100);
  peer.answer("/trickle", trickle);
  HttpClientOptions options;
  options.total_timeout = std::chrono::seconds(30);
  options.speed_floor = SpeedFloor{1000, std::chrono::seconds(1)};
  const auto started = std::chrono::steady_clock::now();
  auto reply = HttpClient(options).send_classified({"GET", peer.origin() + "/trickle", {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, Kind::Timeout);
  // The total limit would also be a time-out, so the kind does not tell the two apart. The elapsed
  // time does: 25 seconds leave a slow machine ample room after the one-second window, yet lie
  // below the 30-second total.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25)) << "ended by the 30 s total, not the floor";
}

}  // namespace
}  // namespace tolv::net
