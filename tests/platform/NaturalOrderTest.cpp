#include "NaturalOrder.h"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

struct OrderCase
{
    const char *name;
    const char16_t *a;
    const char16_t *b;
    int sign; // of naturalCompare(a, b)
};

void PrintTo(const OrderCase &c, std::ostream *out)
{
    *out << c.name;
}

class NaturalOrderTest : public ::testing::TestWithParam<OrderCase>
{};

TEST_P(NaturalOrderTest, ComparesAsPeopleRead)
{
    const OrderCase &c = GetParam();
    // The C locale is the hard one: its collator neither reads numbers nor ignores case.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        SCOPED_TRACE(locale.name().toStdString());
        const QCollator collator(locale);
        const int forward = naturalCompare(QStringView(c.a), QStringView(c.b), collator);
        const int backward = naturalCompare(QStringView(c.b), QStringView(c.a), collator);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NaturalOrderTest,
                         ::testing::Values(OrderCase{"NumbersByValue", u"dev9", u"dev10", -1},
                                           OrderCase{"LeadingZerosIgnored", u"team007", u"team7", 0},
                                           OrderCase{"LongerNumberIsLarger", u"v100", u"v99", 1},
                                           OrderCase{"NumberInTheMiddle", u"a2b10", u"a2b9", 1},
                                           OrderCase{"CaseDoesNotCount", u"Legends", u"legends", 0},
                                           OrderCase{"CaseDoesNotDecideTheLetters", u"general", u"Legends", -1},
                                           OrderCase{"PrefixFirst", u"ops", u"ops-2", -1},
                                           OrderCase{"DigitsAgainstLetters", u"2fa", u"admin", -1},
                                           OrderCase{"Empty", u"", u"a", -1}),
                         [](const ::testing::TestParamInfo<OrderCase> &info) { return std::string(info.param.name); });

} // namespace
