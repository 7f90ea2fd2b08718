/*
 * Checks the helper protocol's codecs: request, reply and hello encoding and decoding, plus the
 * length-prefixed framing with its size cap. Requests must round-trip for every operation in
 * kOperations, and any malformed body must decode to something other than a Request.
 */
#include <gtest/gtest.h>

#include "shared/QBHelperProtocol.h"

namespace qb::protocol {
namespace {

// True only when decodeRequest yields a Request rather than its refusal alternative.
bool decodes(std::string_view body) {
    return std::holds_alternative<Request>(decodeRequest(body));
}

// Each operation gets exactly its argumentCount arguments, holding a quote, a backslash and a
// non-ASCII letter, so escaping is exercised everywhere.
TEST(Protocol, EveryOperationSurvivesTheRoundTrip) {
    for (const auto& entry : kOperations) {
        Request request{entry.operation, {}};
        for (size_t i = 0; i < entry.argumentCount; ++i)
            request.arguments.push_back("a\"b\\ü" + std::to_string(i));
        const auto decoded = decodeRequest(encodeRequest(request));
        ASSERT_TRUE(std::holds_alternative<Request>(decoded)) << entry.name;
        EXPECT_EQ(std::get<Request>(decoded).operation, entry.operation);
        EXPECT_EQ(std::get<Request>(decoded).arguments, request.arguments);
    }
}

TEST(Protocol, ClientLimitsOutlastTheDaemonsOwnWorstCase) {
    // Tool limits as the daemon sets them, plus the kill grace and the drain.
    EXPECT_GT(info(Operation::runPeriodicMaintenance).clientLimit.count(),
              20 + 840 + 300 + 20 + 20 + 30 + 8);
    EXPECT_GT(info(Operation::thinLocalSnapshots).clientLimit.count(), 300 + 2);
    EXPECT_GT(info(Operation::uninstallSystemExtension).clientLimit.count(), 20 + 90 + 20 + 6);
    EXPECT_GT(info(Operation::bootoutLabel).clientLimit.count(), 30 + 2);
}

TEST(Protocol, MalformedRequestsAreRefusedNotRun) {
    // Refused cases include non-object bodies, an op not in kOperations or spelled in a different
    // case, extra keys, args given as an array, wrong argument names, types or counts, an argument
    // one byte over kMaxArgumentBytes, non-UTF-8 bytes, and deep nesting.
    const std::vector<std::string> bodies{
        "",
        "null",
        "[]",
        "{",
        "\"ping\"",
        R"({"op":"ping"})",
        R"({"op":"Ping","args":{}})",
        R"({"op":"rmrf","args":{}})",
        R"({"op":"ping","args":{},"extra":1})",
        R"({"op":"ping","args":[]})",
        R"({"op":"trashPath","args":{}})",
        R"({"op":"trashPath","args":{"path":5}})",
        R"({"op":"trashPath","args":{"paths":"/x"}})",
        R"({"op":"trashPath","args":{"path":"/x","more":"/y"}})",
        R"({"op":7,"args":{}})",
        R"({"op":"trashPath","args":{"path":")" + std::string(kMaxArgumentBytes + 1, 'a') + "\"}}",
        "{\"op\":\"trashPath\",\"args\":{\"path\":\"\xff\xfe\"}}",
        std::string(100000, '[') + std::string(100000, ']'),
        R"({"op":"ping","args":{"x":[[[[[[1]]]]]]}})",
    };
    for (const auto& body : bodies) EXPECT_FALSE(decodes(body)) << body.substr(0, 80);
}

TEST(Protocol, EmbeddedNulsPassDecodingForTheValidatorsToRefuse) {
    const auto decoded = decodeRequest(R"({"op":"trashPath","args":{"path":"/a\u0000b"}})");
    ASSERT_TRUE(std::holds_alternative<Request>(decoded));
    // The explicit length 4 keeps the NUL inside the expected string.
    EXPECT_EQ(std::get<Request>(decoded).arguments[0], std::string("/a\0b", 4));
}

TEST(Protocol, FramesHaveAHardCap) {
    // One byte over kMaxFrameBytes yields no frame at all.
    EXPECT_FALSE(frame(std::string(kMaxFrameBytes + 1, 'x')));
    const auto framed = frame("{}");
    ASSERT_TRUE(framed);
    // A frame is four length bytes, most significant first, then the body: "{}" gets the prefix
    // 0,0,0,2.
    EXPECT_EQ(*framed, std::string("\0\0\0\2{}", 6));

    const std::string buffer = *framed + "rest";  // the scan's body points into it
    const auto whole = scanFrame(buffer);
    ASSERT_TRUE(std::holds_alternative<FrameComplete>(whole));
    EXPECT_EQ(std::get<FrameComplete>(whole).body, "{}");
    // consumed counts the prefix plus the body, 4 + 2, leaving "rest" for the next scan.
    EXPECT_EQ(std::get<FrameComplete>(whole).consumed, 6u);

    // With two of the four length bytes present, two more are needed; with length 5 and only two
    // body bytes present, three more.
    EXPECT_EQ(std::get<FrameNeedsMore>(scanFrame(std::string("\0\0", 2))).bytes, 2u);
    EXPECT_EQ(std::get<FrameNeedsMore>(scanFrame(std::string("\0\0\0\5{}", 6))).bytes, 3u);
    // Declared lengths past the cap are rejected from the header alone, before any body arrives.
    EXPECT_TRUE(std::holds_alternative<FrameTooLarge>(scanFrame(std::string("\0\1\0\1", 4))));
    EXPECT_TRUE(std::holds_alternative<FrameTooLarge>(scanFrame("\xff\xff\xff\xff")));
}

TEST(Protocol, RepliesAndHellosAreStrict) {
    EXPECT_TRUE(
        std::holds_alternative<Reply>(decodeReply(encodeReply({true, "moved to the Trash"}))));
    for (const char* body :
         {R"({"ok":1,"message":"x"})", R"({"ok":true})", R"({"ok":true,"message":"x","z":1})"}) {
        EXPECT_FALSE(std::holds_alternative<Reply>(decodeReply(body))) << body;
    }
    const auto hello = decodeHello(encodeHello({kVersion}));
    ASSERT_TRUE(std::holds_alternative<Hello>(hello));
    EXPECT_EQ(std::get<Hello>(hello).version, kVersion);
    EXPECT_FALSE(std::holds_alternative<Hello>(decodeHello(R"({"hello":"other","version":1})")));
}

}  // namespace
}  // namespace qb::protocol
