#!/usr/bin/env python3
"""Write a deterministic UTF-8 text file of mixed scripts, LF line ends.

    gen_utf8_text.py MODE OUT [SIZE] [SEED]

MODE nonlatin: most lines Cyrillic, Greek or CJK (kana/kanji/hangul), some Latin
               with accents, emoji sprinkled in -- over 17 % of the bytes are 8-bit,
               so a "shortest encoding" rule picks base64.
MODE latin:    mostly ASCII words with accented Latin words among them (and a rare
               Cyrillic/Greek/CJK word or emoji), so quoted-printable comes out shorter.
Lines are 40-120 characters (code points). SIZE defaults to 20 MiB (the file is
exactly SIZE bytes), SEED to 20261225. Same arguments -> byte-identical file.
"""
import random
import sys

ASCII = ("the of and to in is that for it as with was on be at by this had not are but from or have "
         "an they which one you were her all she there would their we him been has when who will more no "
         "if out so said what up its about into than them can only other new some could time these two "
         "may then do first any my now such like our over man me even most made after also did many before "
         "must through back years where much your way well down should because each just those people mail "
         "message header body line server client address subject reply forward archive").split()
LATIN_ACC = ("café naïve Grüße français señor über déjà São Kraków smörgåsbord Ærøskøbing façade crème "
             "brûlée jalapeño Ångström Zürich Málaga coöperate résumé piñata Øresund Łódź Dvořák čeština "
             "élève garçon Müller Straße niño año Bogotá Reykjavík þorn ðe Ålesund fiancée naïveté "
             "Schrödinger Gdańsk Šibenik İstanbul ğüşiöç").split()
CYRILLIC = ("привет мир съешь же ещё этих мягких французских булок да выпей чаю письмо сообщение "
            "почта адрес тема ответ вложение сервер клиент строка текст кодировка Москва Киев "
            "Ёжик щука объявление").split()
GREEK = ("καλημέρα κόσμε Ελλάδα γλώσσα ταχίστη αλώπηξ βαφής ψημένη γη δρασκελίζει υπέρ νωθρού "
         "κυνός μήνυμα επιστολή διεύθυνση θέμα απάντηση συνημμένο Αθήνα").split()
CJK = ("日本語 東京 漢字 中文 你好 世界 ありがとう カタカナ ひらがな 電子メール 件名 返信 添付 "
       "宛先 送信者 文字化け 北京 上海 大阪 한국어 서울 안녕하세요 메일 제목 "
       "、 。 「 」").split()
EMOJI = ["😀", "🎉", "👍", "🚀", "❤️", "🇯🇵", "👩‍💻", "✉️", "📎", "🙂", "🌍", "🔥"]


def line(rng, mode):
    target = rng.randint(40, 120)
    if mode == "nonlatin":
        r = rng.random()
        vocab = CYRILLIC if r < 0.30 else GREEK if r < 0.50 else CJK if r < 0.85 else LATIN_ACC + ASCII
        p_emoji, p_other = 0.04, 0.05
    else:
        vocab = ASCII
        p_emoji, p_other = 0.003, 0.004
    words, n = [], 0
    while True:
        r = rng.random()
        if r < p_emoji:
            w = rng.choice(EMOJI)
        elif r < p_emoji + p_other:
            w = rng.choice(rng.choice((CYRILLIC, GREEK, CJK)))
        elif mode == "latin" and r < 0.09:
            w = rng.choice(LATIN_ACC)
        else:
            w = rng.choice(vocab)
        if n + len(w) + (1 if words else 0) > target:
            break
        words.append(w)
        n += len(w) + (1 if len(words) > 1 else 0)
    while n < 40:                       # pad short lines with ASCII words
        w = rng.choice(ASCII)
        words.append(w)
        n += len(w) + 1
    s = " ".join(words)
    if rng.random() < 0.3:
        s = s[0].upper() + s[1:] + "."
    return s[:120] + "\n"


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("nonlatin", "latin"):
        sys.exit(__doc__)
    mode, out = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 20 * 1024 * 1024
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 20261225
    rng = random.Random("%s:%d" % (mode, seed))
    parts, total = [], 0
    while size - total > 121 * 4 + 1:
        b = line(rng, mode).encode("utf-8")
        parts.append(b)
        total += len(b)
    rest = size - total                 # finish with ASCII lines of 40-100 characters
    while rest > 0:
        k = rest if rest <= 101 else min(rng.randint(41, 101), rest - 41)
        parts.append((" ".join(rng.choice(ASCII) for _ in range(40)))[: k - 1].ljust(k - 1, "x").encode() + b"\n")
        rest -= k
    with open(out, "wb") as f:
        f.write(b"".join(parts))


if __name__ == "__main__":
    main()
