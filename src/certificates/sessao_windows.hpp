#pragma once
// The store kind of SessaoCertificado: HTTPS through (our stand-in for)
// WinHTTP, presenting a certificate of the current user's store "MY" as the
// client certificate. One WinHTTP session and one connection per host and port
// for the whole life of the session; one request at a time.
//
// The session and its key share one lifetime: the certificate context, the
// WinHTTP handles and the key stay valid while either the session or its key
// (chave) is referred to; close() releases them at once.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certificates/chave_windows.hpp"
#include "certificates/sessao.hpp"
#include "certificates/tabela_windows.hpp"

namespace certificado {

// The connection error of a store session: the message of the Windows
// failure that caused it, which stays attached, and the cause its Windows
// code stands for.
class ErroConexaoWindows : public ErroConexao {
public:
    explicit ErroConexaoWindows(const ErroWindows& erro, Causa causa = Causa::conexao)
        : ErroRequisicao(tipo_erro::CONEXAO, erro.what(), causa),
          ErroConexao(erro.what(), tipo_erro::CONEXAO, causa),
          erro_(erro) {}
    const ErroWindows& erro_windows() const noexcept { return erro_; }

private:
    ErroWindows erro_;
};

// The WinHTTP call a failure came from: sending the request (connecting
// included), waiting for the answer, or reading its body.
enum class FaseWindows { envio, recepcao, leitura };

// What a store session owns; shared with its key.
struct NucleoWindows {
    const TabelaWindows* _w = nullptr;
    win::PCC _p = nullptr;
    win::HINTERNET _sess = nullptr;
    std::vector<std::pair<std::pair<std::string, int>, win::HINTERNET>> _conns;  // in order of first use
    std::mutex _lock;  // one request at a time

    // Closes the connections and the WinHTTP session (results ignored).
    void fechar_conexoes();
    // Frees the certificate context.
    void liberar_contexto();
    ~NucleoWindows();
};

class SessaoWindows : public SessaoCertificado {
public:
    // Finds the certificate by thumbprint (ErroWindows "Certificado não
    // encontrado no Windows. ..." when it is not there); no network, no PIN.
    explicit SessaoWindows(const std::optional<std::string>& thumb);
    ~SessaoWindows() override;

    // Only https addresses ("Somente https é suportado com certificado do
    // Windows."); every failure of the exchange is an ErroConexao with the
    // Portuguese message of its cause (the ErroWindows nested inside). HTTP
    // error statuses come back as responses.
    Resposta request(const std::string& metodo, const std::string& url, const std::optional<std::string>& data,
                     const Cabecalhos& headers, Limite timeout) override;
    using SessaoCertificado::get;
    using SessaoCertificado::post;
    void close() override;

    // The holder's certificate (stays usable after close) and the private key.
    X509* cert() const { return cert_.get(); }
    const std::shared_ptr<ChaveWindows>& chave() const { return chave_; }
    // The thumbprint of the session's certificate.
    const std::string& thumb() const { return thumb_; }

    // One exchange under the session lock (t in milliseconds).
    Resposta _executar(const std::string& metodo, const std::string& host, int porta, const std::string& caminho,
                       const std::vector<std::pair<std::string, std::string>>& hdr, const std::string& corpo, int t,
                       const std::string& url);

private:
    win::HINTERNET _sessao();
    win::HINTERNET _conexao(const std::string& host, int porta);

    std::shared_ptr<NucleoWindows> n_;
    X509Ptr cert_;
    std::shared_ptr<ChaveWindows> chave_;
    std::string thumb_;
};

// The parts of an address as the store session reads them.
struct PartesUrl {
    std::string esquema;  // lower case
    std::string host;     // lower case, no user information, no brackets
    std::optional<int> porta;
    std::string caminho;  // as written
    std::string consulta;
};

// The store kind's opener that sessao() uses.
std::unique_ptr<SessaoCertificado> abrir_sessao_windows(const std::optional<std::string>& thumb);

}  // namespace certificado
