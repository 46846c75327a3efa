/*
 * Checks which text an Error shows the user for a given server answer. Each row's JSON becomes a
 * map under "response", beside a fixed description that serves as the fallback.
 */
#include "Error.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

struct ExplanationCase
{
    const char *name;
    const char *response; // the server's JSON answer, kept under "response"
    const char *details;  // what the user is shown
};

class ErrorExplanationTest : public testing::TestWithParam<ExplanationCase>
{};

TEST_P(ErrorExplanationTest, DetailsComeFromTheServersAnswerElseTheDescription)
{
    const ExplanationCase &c = GetParam();
    const QVariantMap response = QJsonDocument::fromJson(c.response).toVariant().toMap();
    const Error error(
        QStringLiteral("Service"), 0,
        {{QStringLiteral("response"), response}, {QStringLiteral("description"), QStringLiteral("fallback")}});
    EXPECT_EQ(error.localizedDetails(), QString::fromUtf8(c.details));
}

// In the first row error_description wins over error and loses its outer spaces. Numbers are not
// taken for text: a message of 42 or an error of 404 gives the fallback, although a variant could
// turn them into strings. Row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, ErrorExplanationTest,
    testing::Values(ExplanationCase{"oauthDescription",
                                    R"({"error":"invalid_grant","error_description":" Token expired "})",
                                    "Token expired"},
                    ExplanationCase{"errorText", R"({"error":"Record not found"})", "Record not found"},
                    ExplanationCase{"errorObject",
                                    R"({"error":{"message":"No such session.","code":"NO_SUCH_SESSION"}})",
                                    "No such session."},
                    ExplanationCase{"errorObjectWithoutText", R"({"error":{"message":42}})", "fallback"},
                    ExplanationCase{"errorNumber", R"({"error":404})", "fallback"},
                    ExplanationCase{"nothing", R"({})", "fallback"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
