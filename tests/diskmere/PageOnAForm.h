// One page of the module on a shown form, for the tests of that page: the
// common data module for the suite, a new page filling a Width x Height
// form for each test, and the session the tests attach it to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "../ui/UITestSupport.h"
#include "diskmere/UdmCommon.h"
#include "session/QnClient.h"
#include "ui/Forms.h"

namespace diskmeretest {

template <class TPage, class TClient = TQnClient, int32_t Width = 600, int32_t Height = 400>
class PageOnAForm : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Common = new diskmere::TdmCommon(nullptr); }
    static void TearDownTestSuite() {
        delete Common;
        Common = nullptr;
    }
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, Width, Height);
        Page = new TPage(Form.get());
        Page->SetAlign(alClient);
        Page->SetParent(Form.get());
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        Form.reset();
        AfterForm();
        qntest::RestoreTestServices();
        qntest::Settle();
    }
    // What a suite puts back once the form is gone, before the test services are.
    virtual void AfterForm() {}

    static inline diskmere::TdmCommon* Common = nullptr;
    std::unique_ptr<TForm> Form;
    TPage* Page = nullptr;
    TClient Client;
};

}  // namespace diskmeretest
