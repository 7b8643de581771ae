#pragma once
// A scripted company session for the NSU loops: the input is a list of
// answers separated by a line "=====" ; an answer may begin with "#NNN\n"
// to give its HTTP status (200 otherwise). Past the last answer the session
// gives `final`. No socket is opened.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/resposta.hpp"
#include "certificates/sessao.hpp"

namespace fuzz {

struct Resposta {
    int status = 200;
    std::string corpo;
};

inline std::vector<Resposta> roteiro(std::string_view x) {
    std::vector<Resposta> r;
    constexpr std::string_view SEP = "\n=====\n";
    while (true) {
        const std::size_t p = x.find(SEP);
        std::string_view parte = x.substr(0, p);
        Resposta resp;
        if (parte.size() >= 5 && parte[0] == '#' && parte[4] == '\n') {
            resp.status = std::atoi(std::string(parte.substr(1, 3)).c_str());
            parte.remove_prefix(5);
        }
        resp.corpo = std::string(parte);
        r.push_back(std::move(resp));
        if (p == std::string_view::npos) break;
        x.remove_prefix(p + SEP.size());
    }
    return r;
}

class SessaoRoteiro : public certificado::SessaoCertificado {
public:
    SessaoRoteiro(std::vector<Resposta> respostas, Resposta final)
        : respostas_(std::move(respostas)), final_(std::move(final)) {}

    certificado::Resposta request(const std::string&, const std::string& url, const std::optional<std::string>&,
                                  const certificado::Cabecalhos&, certificado::Limite) override {
        const Resposta& r = proxima_ < respostas_.size() ? respostas_[proxima_++] : final_;
        return certificado::Resposta(r.status, certificado::Cabecalhos{{"Content-Type", "application/json"}},
                                     r.corpo, url);
    }
    void close() override {}

private:
    std::vector<Resposta> respostas_;
    Resposta final_;
    std::size_t proxima_ = 0;
};

}  // namespace fuzz
