"""Reads an XLSX file back with openpyxl and prints what the tests check as JSON:
per sheet its name, frozen panes, auto filter, column widths, row heights and
every stored cell with its kind, value, cached formula result and style."""
import datetime
import json
import sys

import openpyxl


def cor(c):
    if c is None or c.type != "rgb" or not isinstance(c.rgb, str):
        return None
    return c.rgb[-6:].upper()


def celula(c, cache):
    v = c.value
    if c.data_type == "f":
        tipo, valor = "formula", v
    elif isinstance(v, datetime.datetime):
        tipo, valor = "data", v.strftime("%Y-%m-%d")
    elif isinstance(v, bool):
        tipo, valor = "bool", v
    elif isinstance(v, (int, float)):
        tipo, valor = "numero", v
    elif isinstance(v, str):
        tipo, valor = "texto", v
    else:
        tipo, valor = "vazio", None
    b = c.border
    borda = None
    if b is not None and b.left is not None and b.left.style:
        lados = [b.left, b.right, b.top, b.bottom]
        if all(l.style == "thin" for l in lados):
            borda = cor(b.left.color)
        else:
            borda = "?"
    f = c.fill
    return {
        "tipo": tipo,
        "valor": valor,
        "cache": cache,
        "formato": c.number_format,
        "negrito": bool(c.font.b),
        "italico": bool(c.font.i),
        "tamanho": c.font.sz,
        "cor": cor(c.font.color),
        "fundo": cor(f.fgColor) if f is not None and f.fill_type == "solid" else None,
        "borda": borda,
        "h": c.alignment.horizontal,
        "v": c.alignment.vertical,
        "quebra": bool(c.alignment.wrap_text),
    }


def main():
    caminho = sys.argv[1]
    wb = openpyxl.load_workbook(caminho)
    wb_cache = openpyxl.load_workbook(caminho, data_only=True)
    folhas = []
    for ws in wb.worksheets:
        wc = wb_cache[ws.title]
        celulas = {}
        for (linha, coluna), c in sorted(ws._cells.items()):
            cache = wc.cell(row=linha, column=coluna).value if c.data_type == "f" else None
            celulas[c.coordinate] = celula(c, cache)
        folhas.append({
            "nome": ws.title,
            "congelado": ws.freeze_panes,
            "filtro": ws.auto_filter.ref,
            "larguras": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
            "alturas": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None},
            "celulas": celulas,
        })
    json.dump({"ativa": wb.active.title, "folhas": folhas}, sys.stdout, ensure_ascii=False)


main()
