#include "application/manifestacao.hpp"

#include <algorithm>
#include <set>

#include "application/tabela_notas.hpp"
#include "base/texto.hpp"
#include "certificates/certificado.hpp"
#include "events/evento_cte.hpp"
#include "events/evento_nfse.hpp"
#include "store/armazenamento.hpp"

namespace aplicacao {

namespace tx = dorvalen::texto;
using nfse_core::Nota;

const std::vector<OpcaoNfe>& OPCOES_NFE() {
    static const std::vector<OpcaoNfe> t = {
        {"210210", "Ciência da Operação",
         "Informa que você tomou conhecimento da nota. NÃO confirma nem recusa — serve para liberar o XML completo. "
         "Pode ser feita em várias notas de uma vez."},
        {"210200", "Confirmação da Operação (aceite)",
         "Confirma que a operação aconteceu e a mercadoria/serviço foi recebido. É DEFINITIVA."},
        {"210220", "Desconhecimento da Operação",
         "Informa que você NÃO reconhece esta nota (não fez esse pedido). É DEFINITIVA."},
        {"210240", "Operação não Realizada (recusa)",
         "A operação foi combinada mas não aconteceu (ex.: mercadoria devolvida/recusada). Exige justificativa. É "
         "DEFINITIVA."},
    };
    return t;
}

bool conclusivo_nfe(std::string_view codigo) {
    return codigo == "210200" || codigo == "210220" || codigo == "210240";
}

std::string modelo_da_nota(const Nota& n) {
    const std::string m = tx::maiusculas_ascii(n.modelo.value_or(""));
    return m.empty() ? "NFSE" : m;
}

TelaManifestacao tela_para(const std::vector<Nota>& notas) {
    std::set<std::string> tipos;
    for (const auto& n : notas) tipos.insert(modelo_da_nota(n));
    if (tipos.size() != 1) return TelaManifestacao::misturada;
    const std::string& t = *tipos.begin();
    if (t == "NFE") return TelaManifestacao::nfe;
    if (t == "CTE") return notas.size() == 1 ? TelaManifestacao::cte : TelaManifestacao::cte_varios;
    if (t == "NFSE") return TelaManifestacao::nfse;
    return TelaManifestacao::misturada;
}

bool opcao_habilitada(std::string_view codigo, std::size_t n) {
    return n <= 1 || !(codigo == "210220" || codigo == "210240" || codigo == "203206");
}

std::string explicacao_nfe(const OpcaoNfe& o, std::size_t n) {
    return o.explicacao + (opcao_habilitada(o.codigo, n) ? "" : "  (uma nota por vez)");
}

std::string titulo_cte(const Nota& n) {
    const std::string numero = n.numero.value_or("");
    return "CT-e nº " + (numero.empty() ? std::string("?") : numero) + " — " + n.nome_prestador.value_or("");
}

std::vector<std::string> motivos_nfse() {
    std::vector<std::string> r;
    for (const auto& [codigo, texto] : nfse_core::MOTIVOS_REJEICAO_NFSE()) r.push_back(codigo + " - " + texto);
    return r;
}

std::string colapsar(std::string_view texto) {
    std::string r;
    bool espaco = false;
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t inicio = i;
        if (tx::eh_espaco(tx::utf8_proximo(texto, i))) {
            espaco = !r.empty();
            continue;
        }
        if (espaco) r += ' ';
        espaco = false;
        r.append(texto.substr(inicio, i - inicio));
    }
    return r;
}

Envio verificar_envio(std::string_view modelo, std::string_view evento, std::string_view texto_caixa,
                      std::string_view linha_motivo, std::size_t n, std::size_t conclusivas) {
    Envio e;
    const std::string texto = colapsar(texto_caixa);
    const std::size_t tam = tx::utf8_tamanho(texto);
    std::string motivo;
    if (evento == "203206") {
        motivo = std::string(linha_motivo.substr(0, linha_motivo.find(" - ")));
        if (motivo.empty()) {
            e.aviso = "Escolha o motivo da rejeição.";
            return e;
        }
        if ((!texto.empty() && (tam < 15 || tam > 255)) || (motivo == "9" && tam < 15)) {
            e.aviso = "O detalhe precisa ter de 15 a 255 caracteres.";
            return e;
        }
    }
    if ((evento == "210240" || evento == "610110") && (tam < 15 || tam > 255)) {
        e.aviso = "Escreva o motivo com 15 a 255 caracteres.";
        return e;
    }
    std::string nome;
    if (modelo == "NFE") {
        for (const auto& o : OPCOES_NFE()) {
            if (o.codigo == evento) nome = o.rotulo;
        }
    } else if (modelo == "NFSE") {
        nome = evento == "203202" ? "Confirmação do Tomador" : "Rejeição do Tomador";
    } else {
        nome = "Prestação do Serviço em Desacordo";
    }
    const bool definitivo = evento != "210210";
    if (!definitivo && conclusivas > 0) {
        e.perguntas.push_back(
            "⚠ " + std::to_string(conclusivas) + " de " + std::to_string(n) +
            " nota(s) já tem manifestação conclusiva (Confirmada, Desconhecida ou Não realizada). A Ciência não a "
            "substitui e a marca da nota continua a mesma.\n\nEnviar a Ciência mesmo assim?");
    }
    std::string pergunta = "Enviar '" + nome + "' para " + std::to_string(n) + " nota(s)?";
    if (definitivo) {
        pergunta += "\n\n⚠ ATENÇÃO: esta manifestação é DEFINITIVA no governo e fica registrada publicamente. Confira "
                    "se escolheu a opção certa.";
    }
    e.perguntas.push_back(pergunta);
    if (definitivo) e.perguntas.push_back("Última confirmação: enviar agora?");
    e.resultado = {std::string(modelo), std::string(evento), texto, motivo};
    return e;
}

std::vector<Nota> notas_para_manifestar(const EstadoApp& estado, const std::vector<std::string>& selecionados) {
    // An event is not a document one manifests on (its key is the document's
    // plus its type and sequence).
    const auto sem_eventos = [](std::vector<Nota> v) {
        std::erase_if(v, [](const Nota& n) { return nfse_core::eh_evento(n); });
        return v;
    };
    std::vector<Nota> r = sem_eventos(notas_de_ids(estado, ids_marcados_listados(estado)));
    if (!r.empty()) return r;
    return sem_eventos(notas_de_ids(estado, selecionados));
}

std::size_t contar_conclusivas(const std::vector<Nota>& notas) {
    return static_cast<std::size_t>(std::count_if(notas.begin(), notas.end(), [](const Nota& n) {
        return nfse_core::manifestacao_conclusiva(n.manifestacao.value_or(""));
    }));
}

Empresa com_senha_da_sessao(const Empresa& emp, const std::map<std::string, std::string>& senha_mem) {
    Empresa c = emp;
    if (auto it = senha_mem.find(emp.cnpj_num()); it != senha_mem.end()) c.senha = it->second;
    return c;
}

PreparoNfe preparar_manifestacao_nfe(EstadoApp& estado, const std::vector<Nota>& notas, const std::string& tp_evento,
                                     const std::optional<std::string>& xjust) {
    PreparoNfe r;
    std::set<std::string> envolvidas;
    for (const auto& n : notas) {
        if (n.modelo.value_or("") != "NFE") continue;
        envolvidas.insert(configuracao::chave_documento(n.empresa_cnpj.value_or("")));
        if (n.chave.value_or("").empty()) continue;
        r.params.itens.push_back({n.empresa_cnpj.value_or(""), *n.chave, n.numero.value_or(""), n.data_iso.value_or("")});
    }
    estado.marcadas.clear();
    std::vector<std::string> sem_senha;
    for (const auto& emp : estado.config.empresas) {
        Empresa c = com_senha_da_sessao(emp, estado.senha_mem);
        if (envolvidas.count(emp.cnpj_num()) && c.senha.empty() && certificado::precisa_senha(c)) sem_senha.push_back(c.nome);
        r.params.empresas.push_back(std::move(c));
    }
    if (!sem_senha.empty()) {
        std::string nomes;
        for (std::size_t i = 0; i < sem_senha.size(); ++i) nomes += (i ? ", " : "") + sem_senha[i];
        // A name's own full stop ("Exemplo S.A.") ends the sentence.
        r.aviso = "Sem senha nesta sessão para: " + nomes + (tx::termina_com(nomes, ".") ? "" : ".") +
                  "\nEdite a empresa e informe a senha.";
        r.params = {};
        return r;
    }
    r.params.pasta = estado.config.pasta_dados;
    r.params.tp_evento = tp_evento;
    r.params.xjust = xjust;
    return r;
}

void rodar_ciencia(const ParametrosManifestacao& p, std::stop_token parar,
                   const std::function<void(MensagemFila)>& postar) {
    nfse_core::manifestar_varias(
        p.itens, p.empresas, p.pasta, [&](const std::string& l) { postar(MensagemFila::log(l)); },
        [&] { return parar.stop_requested(); }, 10, p.tp_evento.empty() ? "210210" : p.tp_evento, p.xjust);
}

namespace {

const Empresa* empresa_da_nota(const EstadoApp& estado, const Nota& nota) {
    const std::string d = configuracao::chave_documento(nota.empresa_cnpj.value_or(""));
    for (const auto& e : estado.config.empresas) {
        if (e.cnpj_num() == d) return &e;
    }
    return nullptr;
}

std::string numero_ou_interrogacao(const Nota& n) {
    const std::string s = n.numero.value_or("");
    return s.empty() ? "?" : s;
}

}  // namespace

PreparoDesacordo preparar_desacordo(EstadoApp& estado, const Nota& nota) {
    PreparoDesacordo r;
    estado.marcadas.clear();
    const Empresa* emp = empresa_da_nota(estado, nota);
    if (!emp) {
        r.aviso = "Este CT-e não está ligado a uma empresa cadastrada.";
        return r;
    }
    r.empresa = com_senha_da_sessao(*emp, estado.senha_mem);
    if (certificado::precisa_senha(r.empresa) && r.empresa.senha.empty()) {
        r.aviso = "Informe a senha do certificado (Editar empresa).";
    }
    return r;
}

void rodar_desacordo(const Empresa& emp, const Nota& nota, const std::string& texto, const std::string& pasta,
                     const std::function<void(MensagemFila)>& postar) {
    auto log = [&](const std::string& l) { postar(MensagemFila::log(l)); };
    try {
        const auto r = nfse_core::desacordo_cte(emp, nota.chave.value_or(""), texto, log, pasta);
        if (r.ok) {
            log("[CT-e] ✓ Desacordo registrado — protocolo " + r.nProt + " (" + r.cStat + " " + r.xMotivo +
                "). Avise a transportadora para emitir o CT-e substituto.");
        } else {
            const std::string dica = r.cStat == "755"   ? " — só o TOMADOR do CT-e pode registrar."
                                     : r.cStat == "217" ? " — o CT-e não foi encontrado nesta SEFAZ/ambiente."
                                                        : "";
            log("[CT-e] ✗ Recusado: " + r.cStat + " " + r.xMotivo + dica);
        }
    } catch (const std::exception& e) {
        log(std::string("[CT-e] ✗ Erro: ") + e.what());
    }
}

PreparoNfse preparar_nfse(EstadoApp& estado, const std::vector<Nota>& notas) {
    PreparoNfse r;
    estado.marcadas.clear();
    for (const auto& n : notas) {
        const Empresa* emp = empresa_da_nota(estado, n);
        if (!emp) {
            r.linhas.push_back("[NFS-e] Nota " + numero_ou_interrogacao(n) + ": não está ligada a uma empresa cadastrada.");
            continue;
        }
        r.tarefas.push_back({com_senha_da_sessao(*emp, estado.senha_mem), n});
    }
    return r;
}

void rodar_nfse(const std::vector<TarefaNfse>& tarefas, const std::string& codigo, const std::string& motivo,
                const std::string& texto, const std::string& pasta, const std::function<void(MensagemFila)>& postar) {
    auto log = [&](const std::string& l) { postar(MensagemFila::log(l)); };
    try {
        for (const auto& t : tarefas) {
            const std::string numero = numero_ou_interrogacao(t.nota);
            const std::string chave = nfse_core::chave_nfse_nacional(t.nota);
            if (chave.empty()) {
                log("[NFS-e] ✗ nº " + numero +
                    " — não é NFS-e do Padrão Nacional (sem chave de 50 posições no XML). Notas de sistema próprio da "
                    "prefeitura são manifestadas no site dela.");
                continue;
            }
            const auto r = nfse_core::manifestar_nfse(t.empresa, chave, codigo, motivo, texto, log, pasta,
                                                      t.nota.id_doc.value_or(""));
            log("[NFS-e] " + std::string(r.ok ? "✓" : "✗") + " nº " + numero + " — " + r.mensagem);
        }
    } catch (const std::exception& e) {
        log(std::string("[NFS-e] ✗ Erro: ") + e.what());
    }
}

}  // namespace aplicacao
