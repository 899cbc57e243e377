// The portable half of custom-scheme requests: one answer per request, whatever the handler does.

#include <gtest/gtest.h>

#include <vector>

#include "src/shell/web_view.h"
#include "src/shell/web_view_core.h"

namespace qorva::shell {
namespace {

// Stores finished answers in the order they arrive. The callback holds a pointer to the recorder,
// so the recorder must outlive each responder it makes; the tests keep responders in an inner
// block for that reason.
struct Recorder {
  std::vector<SchemeResponse> finished;
  SchemeResponder make() {
    return SchemeResponder(std::make_shared<SchemeResponder::State>(
        [this](SchemeResponse response) { finished.push_back(std::move(response)); }));
  }
};

TEST(SchemeResponder, FirstAnswerWinsAcrossCopies) {
  Recorder recorder;
  {
    SchemeResponder first = recorder.make();
    SchemeResponder copy = first;
    EXPECT_FALSE(copy.answered());
    first.respond({201, {{"Content-Type", "application/json"}}, {'1'}});
    // The copy shares its state with `first`, so this 404 comes too late and is dropped without an
    // error.
    copy.respond({404, {}, {}});
    EXPECT_TRUE(copy.answered());
  }
  // Counted after the block, so that a second answer sent while the responders are destroyed would
  // show up here too.
  ASSERT_EQ(recorder.finished.size(), 1u);
  EXPECT_EQ(recorder.finished[0].status, 201);
}

TEST(SchemeResponder, DroppedUnansweredIsFinishedWith500) {
  Recorder recorder;
  {
    SchemeResponder responder = recorder.make();
    // Both handles share one state, so the 500 is due once, when the last of them goes, and not
    // once per handle.
    SchemeResponder kept_for_later = responder;  // a handler may keep it for a while
  }
  ASSERT_EQ(recorder.finished.size(), 1u);
  EXPECT_EQ(recorder.finished[0].status, 500);
}

TEST(SchemeResponder, AHandlersOwnAnswerReplacesThe500WhenDropped) {
  Recorder recorder;
  {
    SchemeResponder responder = recorder.make();
    responder.answer_if_dropped(std::make_shared<const SchemeResponse>(
        SchemeResponse{503, {{"Access-Control-Allow-Origin", "*"}}, {'x'}}));
  }
  {
    SchemeResponder answered = recorder.make();
    // This fallback must stay unused, because a real answer follows before the drop.
    answered.answer_if_dropped(std::make_shared<const SchemeResponse>());
    answered.respond({200, {}, {}});
  }
  ASSERT_EQ(recorder.finished.size(), 2u);
  // The blocks run in order: index 0 is the dropped responder with its fallback, index 1 the one
  // that answered.
  EXPECT_EQ(recorder.finished[0].status, 503);
  EXPECT_EQ(recorder.finished[0].headers.size(), 1u);
  EXPECT_EQ(recorder.finished[1].status, 200);
}

TEST(SchemeBody, ReadOnlyWhenAskedAndAgainEachTime) {
  int reads = 0;
  SchemeBody body([&reads] {
    ++reads;
    return ByteBuffer(std::vector<std::uint8_t>{1, 2});
  });
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(body.read().to_vector(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(body.read().to_vector(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(reads, 2);
  // A default-built body has no reader, and reading it gives an empty buffer.
  EXPECT_TRUE(SchemeBody().read().empty());
  EXPECT_EQ(SchemeBody::of({7}).read().to_vector(), std::vector<std::uint8_t>{7});
}

TEST(SchemeResponder, EmptyResponderIsHarmless) {
  SchemeResponder none;
  // There is no shared state behind this responder, so the answer goes nowhere.
  none.respond({});
  EXPECT_FALSE(none.answered());
}

TEST(SchemeRequest, HeaderLookupIgnoresAsciiCase) {
  SchemeRequest request;
  request.headers = {{"Origin", "https://a.example"}, {"X-Key", "1"}, {"x-key", "2"}};
  ASSERT_NE(request.header("origin"), nullptr);
  EXPECT_EQ(*request.header("ORIGIN"), "https://a.example");
  EXPECT_EQ(*request.header("x-KEY"), "1");  // the first of repeated names
  EXPECT_EQ(request.header("Content-Type"), nullptr);
}

TEST(WebViewRef, DeadReferenceIsHarmless) {
  WebViewRef ref;
  EXPECT_FALSE(ref.alive());
  EXPECT_EQ(ref.current_uri(), "");
  EXPECT_EQ(ref.label(), "");
  ref.evaluate_script("1");
}

}  // namespace
}  // namespace qorva::shell
