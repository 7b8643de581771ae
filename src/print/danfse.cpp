#include "print/danfse.hpp"

#include "print/dados_nfse.hpp"
#include "print/formatadores.hpp"
#include "print/pagina.hpp"
#include "base/texto.hpp"

namespace danfse {

namespace {

struct Celula {
    const char* rotulo;
    const char* chave;
    const char* cls;
};

std::string secao(std::string_view titulo, const DadosNfse& v, std::initializer_list<Celula> celulas,
                  std::string_view classe = "sec") {
    std::string r = "<div class=\"";
    r += classe;
    r += "\">";
    r += _h(titulo);
    for (const auto& c : celulas) r += _c(c.rotulo, v[c.chave].get_ref<const std::string&>(), c.cls);
    r += "</div>";
    return r;
}

std::string trocar(std::string s, std::string_view de, std::string_view para) {
    for (std::size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size()))
        s.replace(p, de.size(), para);
    return s;
}

}  // namespace

std::string corpo_danfse(std::string_view xml_str) {
    const DadosNfse d = dados_nfse(xml_str);
    // Display copy: every text escaped once ("-" when blank). `red` and
    // `aliq_ibs` are built from already-escaped pieces by the record.
    DadosNfse v = d;
    for (auto& [k, val] : v.items()) {
        if (!val.is_string() || k == "red" || k == "aliq_ibs") continue;
        val = _v(val.get_ref<const std::string&>());
    }
    auto s = [&](const char* k) -> const std::string& { return v[k].get_ref<const std::string&>(); };
    const std::string qr = _qr_svg(d["chave"].get_ref<const std::string&>());

    std::string r = "<div class=\"dfs\">";
    r += "<div class=\"hd\"><div class=\"logo\"><b>NFS-e</b><span>Nota Fiscal de<br>Serviço eletrônica</span></div>"
         "<div class=\"tit\">DANFSe v2.0<br>Documento Auxiliar da NFS-e</div><div class=\"amb\">Município: ";
    r += s("municipio");
    r += "<br><small>Ambiente Gerador: ";
    r += s("amb_ger");
    r += "<br>Tipo de Ambiente: ";
    r += s("tp_amb");
    r += "</small></div></div>";

    r += "<div class=\"sec top\"><div style=\"display:grid;grid-template-columns:repeat(3,1fr)\">";
    r += _c("CHAVE DE ACESSO DA NFS-e", s("chave"), "c3");
    for (auto [rot, k] : {std::pair{"NÚMERO DA NFS-e", "n_nfse"}, {"COMPETÊNCIA DA NFS-e", "compet"},
                          {"DATA E HORA DA EMISSÃO DA NFS-e", "dh_nfse"}, {"NÚMERO DA DPS", "n_dps"},
                          {"SÉRIE DA DPS", "serie"}, {"DATA E HORA DA EMISSÃO DA DPS", "dh_dps"},
                          {"EMITENTE DA NFS-e", "emitente"}, {"SITUAÇÃO DA NFS-e", "situacao"},
                          {"FINALIDADE", "finalidade"}})
        r += _c(rot, s(k));
    r += "</div><div class=\"qr\">";
    r += qr;
    r += "<div>A autenticidade desta NFS-e pode ser verificada pela leitura deste\n    código QR ou pela consulta da "
         "chave de acesso no portal nacional da NFS-e</div></div></div>";

    // The provider's one-line Simples Nacional status goes in its own wrapper.
    DadosNfse vp = v;
    vp["p_sn"] = "<div class=\"trunc\">" + s("p_sn") + "</div>";
    r += secao("PRESTADOR / FORNECEDOR", vp,
               {{"CNPJ / CPF / NIF", "p_doc", ""},
                {"Indicador Municipal (Inscrição)", "p_im", ""},
                {"Telefone", "p_fone", ""},
                {"Nome / Nome Empresarial", "p_nome", "c2"},
                {"Município / Sigla UF", "p_mun", ""},
                {"Código IBGE / CEP", "p_ibge_cep", ""},
                {"Endereço", "p_end", "c2"},
                {"E-mail", "p_email", "c2"},
                {"Simples Nacional na Data de Competência", "p_sn", ""},
                {"Regime de Apuração Tributária pelo SN", "p_regap", "c3"}});

    if (d["tem_toma"].get<bool>())
        r += secao("TOMADOR / ADQUIRENTE", v,
                   {{"CNPJ / CPF / NIF", "t_doc", ""},
                    {"Indicador Municipal (Inscrição)", "t_im", ""},
                    {"Telefone", "t_fone", ""},
                    {"Nome / Nome Empresarial", "t_nome", "c2"},
                    {"Município / Sigla UF", "t_mun", ""},
                    {"Código IBGE / CEP", "t_ibge_cep", ""},
                    {"Endereço", "t_end", "c2"},
                    {"E-mail", "t_email", "c2"}});
    else
        r += "<div class=\"nao\">TOMADOR / ADQUIRENTE NÃO IDENTIFICADO NA NFS-e</div>";

    if (d["tem_dest"].get<bool>())
        r += secao("DESTINATÁRIO DA OPERAÇÃO", v,
                   {{"CNPJ / CPF / NIF", "d_doc", ""}, {"Nome / Nome Empresarial", "d_nome", "c2"}});
    else
        r += "<div class=\"nao\" style=\"border:0\">DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</div>";

    if (d["tem_interm"].get<bool>())
        r += secao("INTERMEDIÁRIO DA OPERAÇÃO", v,
                   {{"CNPJ / CPF / NIF", "i_doc", ""},
                    {"Indicador Municipal (Inscrição)", "i_im", ""},
                    {"Nome / Nome Empresarial", "i_nome", ""}});
    else
        r += "<div class=\"nao\">INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</div>";

    r += "<div class=\"sec\">";
    r += _h("SERVIÇO PRESTADO");
    r += _c("Código de Tributação Nacional/Municipal", s("c_trib"));
    r += _c("Código da NBS", s("c_nbs"));
    r += _c("Local da Prestação / Sigla UF / País", s("loc_prest"));
    r += "<div class=\"c c4 x trunc\">" + s("x_trib") + "</div>";
    r += _c("Descrição do Serviço", trocar(s("desc"), "\n", "<br>"), "c4");
    r += "</div>";

    r += secao("TRIBUTAÇÃO MUNICIPAL (ISSQN)", v,
               {{"Tipo de Tributação do ISSQN", "trib_issqn", ""},
                {"Município / Sigla UF / País de Incidência do ISSQN", "mun_inc", "c2"},
                {"BC ISSQN", "bc_iss", ""},
                {"Alíquota Aplicada", "aliq", ""},
                {"Retenção do ISSQN", "ret_iss", ""},
                {"ISSQN Apurado", "v_iss", ""}});
    r += secao("TRIBUTAÇÃO FEDERAL (EXCETO CBS)", v,
               {{"IRRF", "irrf", ""},
                {"Contribuição Previdenciária - Retida", "cp", ""},
                {"Contribuições Sociais - Retidas", "csll", ""},
                {"PIS - Débito Apuração Própria", "pis", ""},
                {"COFINS - Débito Apuração Própria", "cofins", ""},
                {"Descrição Contrib. Sociais - Retidas", "desc_contrib", "c2"}});
    r += secao("TRIBUTAÇÃO IBS/CBS", v,
               {{"CST / cClassTrib", "cst", ""},
                {"Indicador de Operação / Código IBGE Incidência / Município Incidência / Sigla UF", "ind_op", "c2"},
                {"Exclusões e Reduções da Base de Cálculo", "excl", ""},
                {"Base de Cálculo Após Exclusões e Reduções", "bc_ibs", ""},
                {"Red. Alíquota IBS / Red. Alíquota CBS", "red", ""},
                {"Alíquota - IBS UF / IBS Mun", "aliq_ibs", ""},
                {"Alíq. Efetiva Municipal - IBS", "ef_mun", ""},
                {"Valor Apurado Municipal - IBS", "v_mun", ""},
                {"Alíq. Efetiva Estadual - IBS", "ef_uf", ""},
                {"Valor Apurado Estadual - IBS", "v_uf", ""},
                {"Valor Total Apurado - IBS", "v_ibs", ""},
                {"Alíquota - CBS", "aliq_cbs", ""},
                {"Alíquota Efetiva - CBS", "ef_cbs", ""},
                {"Valor Total Apurado - CBS", "v_cbs", ""}});
    r += secao("VALOR TOTAL DA NFS-e", v,
               {{"VALOR DA OPERAÇÃO / SERVIÇO", "v_serv", ""},
                {"Desconto Incondicionado", "d_incond", ""},
                {"Desconto Condicionado", "d_cond", ""},
                {"Total das Retenções (ISSQN / Federais)", "tot_ret", ""},
                {"VALOR LÍQUIDO DA NFS-e", "v_liq", ""},
                {"Total do IBS/CBS", "tot_ibscbs", ""},
                {"VALOR LÍQUIDO DA NFS-e + IBS/CBS", "liq_ibscbs", ""}},
               "sec gray");

    r += "<div class=\"info\"><div class=\"h\">INFORMAÇÕES COMPLEMENTARES</div>";
    r += _paragrafos(d["info"].get<std::vector<std::string>>());
    r += "</div>";

    r += "<div class=\"canhoto\"><div><div class=\"r\">DATA CIENTIFICAÇÃO:</div></div>"
         "<div><div class=\"r\">IDENTIFICAÇÃO E ASSINATURA</div></div>"
         "<div><div class=\"r\">N° NFS-e / CHAVE NFS-e</div><div class=\"x\">";
    r += s("n_nfse") + " / " + s("chave");
    r += "</div></div></div></div>";
    return r;
}

std::string corpo_generico(const nfse_core::Nota& nota, std::string_view) {
    using nfse_core::texto_de;
    const std::string modelo = dorvalen::texto::maiusculas_ascii(texto_de(nota.modelo));
    const char* titulo = modelo == "NFE"    ? "NF-e — Nota Fiscal Eletrônica"
                         : modelo == "CTE"  ? "CT-e — Conhecimento de Transporte Eletrônico"
                         : modelo == "NFSE" ? "NFS-e — Nota Fiscal de Serviço Eletrônica"
                                            : "Documento Fiscal Eletrônico";
    const std::vector<ParEspelho> linhas = {
        {"Número", nota.numero},
        {"Data de emissão", !texto_de(nota.data_iso).empty() ? std::optional(_data(*nota.data_iso)) : nota.data_emissao},
        {"Emitente / Prestador", nota.nome_prestador},
        {"CNPJ/CPF emitente", _doc(texto_de(nota.cnpj_prestador))},
        {"CNPJ/CPF destinatário / tomador", _doc(texto_de(nota.cnpj_tomador))},
        {"Valor", nota.valor_num ? std::optional(_rs(nota.valor_num)) : nota.valor},
        {"Tipo", nota.papel},
        {"Chave de acesso", nota.chave},
    };
    std::string r = "<div class=\"gen\"><h2>";
    r += _e(titulo);
    r += "</h2><div class=\"sub\">Espelho simplificado — não substitui o documento auxiliar oficial.</div><table>";
    r += _linhas_espelho(linhas);
    r += "</table>";
    if (modelo == "NFE")
        r += "<div class=\"aviso\">Esta NF-e está só em <b>resumo</b>. Dê <b>Ciência</b> e baixe novamente para obter o "
             "XML completo e imprimir o DANFE.</div>";
    r += "</div>";
    return r;
}

}  // namespace danfse
