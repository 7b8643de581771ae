#pragma once
// Brazilian converters and formatters: the one place where money, dates and
// CNPJ/CPF are read from fiscal XML text and written for users. None of them
// validates (no date ranges, no check digits); each converts what it knows or
// falls back to a fixed result, and none throws on any input.
#include <optional>
#include <string>
#include <string_view>

namespace nfse_core {

// A text argument that may be absent (a null field of a record). For every
// function here an absent text reads like the empty text. Cheap to copy: it
// is a view, valid for the duration of the call it is passed to.
class TextoOpcional {
public:
    TextoOpcional() = default;
    TextoOpcional(std::nullopt_t) {}
    TextoOpcional(const char* s) : v_(s ? std::string_view(s) : std::string_view()), tem_(s != nullptr) {}
    TextoOpcional(std::string_view s) : v_(s), tem_(true) {}
    TextoOpcional(const std::string& s) : v_(s), tem_(true) {}
    TextoOpcional(const std::optional<std::string>& s) : v_(s ? std::string_view(*s) : std::string_view()), tem_(s.has_value()) {}
    TextoOpcional(const std::optional<std::string_view>& s) : v_(s.value_or(std::string_view())), tem_(s.has_value()) {}

    bool presente() const { return tem_; }
    // The text, empty when absent.
    std::string_view texto() const { return v_; }

private:
    std::string_view v_;
    bool tem_ = false;
};

// Reads a money amount written in Brazilian form (1.234,56) or plain form
// (1234.56). No value when absent, empty or unreadable; the words for
// infinity and not-a-number, underscores and non-ASCII digits are not read,
// and an amount too large for a double is no value either. A number is
// returned unchanged when finite.
std::optional<double> valor_para_float(TextoOpcional valor);
std::optional<double> valor_para_float(double valor);
std::optional<double> valor_para_float(std::optional<double> valor);
std::optional<double> valor_para_float(std::nullopt_t);

// The date at the start of a text ("AAAA-MM-DD..." or "DD/MM/AAAA...") as
// YYYY-MM-DD; the empty text when none opens the (stripped) text.
std::string data_para_iso(TextoOpcional data);

// An ISO date (at the start of the text) as DD/MM/YYYY; any other text comes
// back unchanged, untrimmed.
std::string fmt_data_br(TextoOpcional iso);

// Money in Brazilian form without currency sign: 1.234.567,89. Exactly two
// decimals, correctly rounded from the exact binary value (ties to even); a
// negative value keeps its sign even when it rounds to zero. A text is read
// as a plain number (1234.5); a text that is not one comes back unchanged.
// Absent gives the empty text; so do infinity and not-a-number.
std::string fmt_valor_br(double num);
std::string fmt_valor_br(std::optional<double> num);
std::string fmt_valor_br(TextoOpcional num);
std::string fmt_valor_br(std::nullopt_t);

// 12.ABC.345/01DE-35 (12.345.678/0001-95 for a numeric one) when the text is
// a CNPJ in any case, masked or not, or holds exactly 14 digits (other
// characters dropped first); otherwise the text itself.
std::string fmt_cnpj(TextoOpcional cnpj);
// 123.456.789-09 when the text holds exactly 11 digits; otherwise the text.
std::string fmt_cpf(TextoOpcional cpf);
// CNPJ or CPF mask chosen by the shape (a CNPJ with letters included), else
// by the number of digits; otherwise the text.
std::string fmt_doc(TextoOpcional doc);

// A CNPJ/CPF as the store keeps, compares and files it: the normalised form
// (dorvalen::IdFiscal: upper case, no mask, letters kept) when the text has
// the shape of one, else its digits, which is what the store has always kept
// of any other text. Only 0-9 and A-Z, so it is safe in a folder name.
std::string doc_normalizado(TextoOpcional doc);

// An NF-e or CT-e access key as the store keeps it: the key of an Id
// attribute or an element in its normalised form (dorvalen::ChaveAcesso:
// leading "NFe"/"CTe" dropped, upper case, letters of the issuer's CNPJ
// kept); the digits when anything but 0-9 and A-Z would be left.
std::string chave_normalizada(TextoOpcional chave);

// A national NFS-e key as the store keeps it: upper-cased when the stripped
// text is 50 characters of 0-9 and A-Z (in any case); any other text
// stripped and otherwise as it came.
std::string chave_nfse_normalizada(TextoOpcional chave);

// The plain decimal reading shared by the two money functions: optional
// sign, ASCII digits with at most one point, optional exponent; nothing else
// (white space included) is accepted. No value when it is not a finite double.
std::optional<double> ler_numero_simples(std::string_view s);

}  // namespace nfse_core
