/*
 * Creates a root and a server certificate signed by it, writes them as PEM files because the TLS
 * server loads them by path, and serves on a free loopback port from a thread of its own. The
 * constructor returns only once the listening loop runs, so a client can connect at once with the
 * port and the root file. Handlers run on the server's threads and share the stop flag and the
 * request count with the owner under one mutex. Destruction sets the flag first, which frees a
 * waiting slow handler, then stops the loop and joins.
 */
#pragma once
// A loopback HTTPS server for the platform tests: a test root, a server
// certificate for 127.0.0.1, optional client-certificate check, and a few
// routes (echo, status, slow, gzip).
#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/pki_teste.hpp"

class ServidorMtlsTeste {
public:
    ServidorMtlsTeste(const std::filesystem::path& pasta, bool exige_cliente = true) {
        ca_chave_ = pki_teste::gerar_rsa();
        ca_ = pki_teste::emitir(pki_teste::Opcoes("Raiz de Testes Dorvalen", true), ca_chave_.get());
        auto srv_chave = pki_teste::gerar_rsa();
        auto srv = pki_teste::emitir(pki_teste::Opcoes("localhost").com_dns("localhost").com_ip("127.0.0.1"), srv_chave.get(),
                                     ca_.get(), ca_chave_.get());
        ca_pem_ = pasta / "raiz.pem";
        pki_teste::gravar(ca_pem_, pki_teste::pem_cert(ca_.get()));
        pki_teste::gravar(pasta / "servidor.pem", pki_teste::pem_cert(srv.get()));
        pki_teste::gravar(pasta / "servidor.key", pki_teste::pem_chave(srv_chave.get()));
        const std::string cert = (pasta / "servidor.pem").string(), chave = (pasta / "servidor.key").string(),
                          ca = ca_pem_.string();
        // With a CA file httplib demands a client certificate that chains to it and refuses the
        // handshake otherwise; with null it asks for none.
        servidor_ = std::make_unique<httplib::SSLServer>(cert.c_str(), chave.c_str(),
                                                         exige_cliente ? ca.c_str() : nullptr);
        servidor_->Get("/lento", [this](const httplib::Request&, httplib::Response& r) {
            std::unique_lock l(m_);
            // The wait gives up the mutex, so echo requests and pedidos() go on meanwhile. It ends
            // after 10 s or as soon as the destructor sets parar_.
            cv_.wait_for(l, std::chrono::seconds(10), [this] { return parar_; });
            r.set_content("tarde", "text/plain");
        });
        servidor_->set_keep_alive_max_count(100);
        auto eco = [this](const httplib::Request& q, httplib::Response& r) {
            nlohmann::ordered_json j;
            j["metodo"] = q.method;
            j["alvo"] = q.target;
            j["corpo"] = q.body;
            nlohmann::ordered_json h = nlohmann::ordered_json::array();
            for (const auto& [k, v] : q.headers) h.push_back({k, v});
            j["cabecalhos"] = h;
            if (auto* ssl = q.ssl) {
                // Null when the client showed no certificate, which leaves "cliente" out of the
                // JSON. Otherwise the call adds a reference that X509_free must drop.
                if (X509* c = SSL_get1_peer_certificate(ssl)) {
                    char nome[256];
                    X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, nome, sizeof nome);
                    j["cliente"] = nome;
                    X509_free(c);
                }
            }
            {
                // Counted before the reply is sent, so a client that has its answer finds its
                // request included. Requests to /lento are not counted.
                std::lock_guard l(m_);
                ++pedidos_;
            }
            r.status = q.has_param("status") ? std::stoi(q.get_param_value("status")) : 200;
            r.set_header("Date", "Mon, 02 Jun 2025 10:20:30 GMT");
            r.set_header("X-Repetido", "primeiro");
            r.set_header("X-Repetido", "segundo");
            r.set_content(j.dump(), "application/json; charset=utf-8");
        };
        servidor_->Get(R"(/eco.*)", eco);
        servidor_->Post(R"(/eco.*)", eco);
        porta_ = servidor_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { servidor_->listen_after_bind(); });
        // stop() before the loop runs would be lost and the join would hang.
        while (!servidor_->is_running()) std::this_thread::yield();
    }
    ~ServidorMtlsTeste() {
        {
            // Changing the flag under the mutex keeps a handler from testing it and then sleeping
            // past the notification.
            std::lock_guard l(m_);
            parar_ = true;
        }
        cv_.notify_all();
        servidor_->stop();
        thread_.join();
    }
    int porta() const { return porta_; }
    const std::filesystem::path& raiz_pem() const { return ca_pem_; }
    X509* ca() const { return ca_.get(); }
    EVP_PKEY* ca_chave() const { return ca_chave_.get(); }
    int pedidos() {
        std::lock_guard l(m_);
        return pedidos_;
    }

private:
    pki_teste::Chave ca_chave_;
    pki_teste::Cert ca_;
    std::filesystem::path ca_pem_;
    std::unique_ptr<httplib::SSLServer> servidor_;
    std::thread thread_;
    int porta_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    bool parar_ = false;
    int pedidos_ = 0;
};
