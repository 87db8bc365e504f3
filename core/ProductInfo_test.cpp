#include "core/ProductInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

class ProductInfoTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = ProductInformation(); }
    void TearDown() override { SetProductInformation(saved_); }
    TProductInformation saved_;
    testing::TempDir dir_;
};

TEST_F(ProductInfoTest, KeysOfTheFile) {
    TProductInformation start = DefaultProductInformation();
    start.WebUrl = "https://default.example/";
    start.SupportUrl = "https://support.example/";
    SetProductInformation(start);
    const std::string file = dir_.File("info.xml");
    testing::WriteRaw(file,
                      "<?xml version=\"1.0\"?>\r\n<INFORMATION>\r\n"
                      "<PREFIX>Acme</PREFIX><COUNTRY>CZ; DE; ;US</COUNTRY>"
                      "<DISABLEOTHERCOUNTRIES>1</DISABLEOTHERCOUNTRIES>"
                      "<DISABLEENGLISHLANG>2</DISABLEENGLISHLANG>"
                      "<WEBURL>https://acme.example</WEBURL><SUPPORTURL></SUPPORTURL>"
                      "<PRODUCTSXML>https://acme.example/news.xml</PRODUCTSXML>"
                      "<INTERFACEMODE>2</INTERFACEMODE>"
                      "<MENUOVERRIDE>a=1\n b=2 \n\n</MENUOVERRIDE>"
                      "<COPYRIGHTTEXT>(c) Acme &amp; Co</COPYRIGHTTEXT>"
                      "</INFORMATION>\r\n");
    ASSERT_TRUE(LoadProductInformation(file));
    const TProductInformation info = ProductInformation();
    EXPECT_EQ(info.Prefix, "Acme");
    EXPECT_EQ(info.Countries, (std::vector<std::string>{"CZ", "DE", "US"}));
    EXPECT_TRUE(info.DisableOtherCountries);
    EXPECT_FALSE(info.DisableEnglishLanguage);
    EXPECT_EQ(info.WebUrl, "https://acme.example/");
    EXPECT_EQ(info.SupportUrl, "https://support.example/");  // empty keeps the value
    EXPECT_EQ(info.ProductsXmlUrl, "https://acme.example/news.xml");
    EXPECT_FALSE(info.InterfaceMode);
    EXPECT_EQ(info.MenuOverrides, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(info.CopyrightText, "(c) Acme & Co");

    SetProductInformation(start);
    testing::WriteRaw(file, "<INFORMATION><INTERFACEMODE>0</INTERFACEMODE></INFORMATION>");
    ASSERT_TRUE(LoadProductInformation(file));
    EXPECT_TRUE(ProductInformation().InterfaceMode);
    EXPECT_EQ(ProductInformation().WebUrl, "https://default.example/");
    EXPECT_FALSE(LoadProductInformation(dir_.File("missing.xml")));
    EXPECT_TRUE(DefaultProductInformation().InterfaceMode);
}

}  // namespace
}  // namespace corvane
