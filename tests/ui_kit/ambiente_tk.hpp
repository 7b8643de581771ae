#pragma once
// One Tk per test process (Tk does not like being created twice), started
// by a GoogleTest environment; every test starts from an empty root window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui_kit/tk.hpp"

namespace teste_ui {

visual::Tk& tk();
// Background errors seen since the test began.
std::vector<std::string>& erros_de_fundo();

class AmbienteTk : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// Clears the root window's children and the recorded errors.
class TesteTk : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    visual::Tk& tk_ = tk();
    // Processes events until `pronto` holds (bounded).
    bool esperar(const std::function<bool()>& pronto) { return tk_.processar_ate(pronto, 300); }
    // Maps the root at `geometria` ("WxH+X+Y") and waits until it shows so.
    void mostrar_raiz(const std::string& geometria);
};

}  // namespace teste_ui
