// The pieces of the functions that need neither the provider nor the
// database: the body reader, the correction texts and checks, the
// vocabulary, versions and WAV files.

import assert from "node:assert/strict";
import { AudioBytes, BodyMemory, readAudioBody } from "../_shared/body.ts";
import * as correction from "../_shared/correction.ts";
import { HttpError } from "../_shared/http.ts";
import { compareVersions, parseVersion } from "../_shared/version.ts";
import { joinedVocabulary, vocabularyMember } from "../_shared/vocabulary.ts";
import { parseWav } from "../_shared/wav.ts";
import { base64, pcm, wav } from "./helpers.ts";

// A body in chunks of the given sizes; as a byte stream (the runtime's
// request bodies are), it is read into the reader's own buffer.
function chunked(text: string, sizes: number[], bytes = false): Request {
  const encoded = new TextEncoder().encode(text);
  let at = 0;
  let i = 0;
  const body = new ReadableStream<Uint8Array>({
    type: bytes ? "bytes" : undefined,
    pull(controller) {
      if (at >= encoded.length) {
        controller.close();
        // A read into the reader's buffer waits for this answer.
        (controller as unknown as ReadableByteStreamController).byobRequest?.respond(0);
        return;
      }
      const size = sizes[i++ % sizes.length];
      controller.enqueue(encoded.slice(at, at + size));
      at += size;
    },
  } as UnderlyingDefaultSource<Uint8Array>);
  return new Request("http://x/", { method: "POST", body });
}

Deno.test("the body reader decodes the audio however the body is cut", async () => {
  const audio = wav(pcm(0.3, 7));
  const encoded = base64(audio);
  const text = JSON.stringify({
    language: "audio_wav_base64",
    nested: { audio_wav_base64: "x" },
    audio_wav_base64: encoded,
    correct: true,
  });
  for (
    const [sizes, bytes] of [[1], [2, 3], [4096], [7, 1, 13], [text.length]].flatMap((s) =>
      [[s, false], [s, true]] as const
    )
  ) {
    const body = await readAudioBody(chunked(text, [...sizes], bytes), {
      field: "audio_wav_base64",
      maxAudioBytes: 1 << 20,
    });
    assert.deepEqual(body.audio!.bytes(), audio, `chunks of ${sizes}${bytes ? " of a byte stream" : ""}`);
    assert.deepEqual(body.fields, {
      language: "audio_wav_base64",
      nested: { audio_wav_base64: "x" },
      audio_wav_base64: "",
      correct: true,
    });
  }
});

Deno.test("the body reader takes what encoders write and refuses what is not base64", async () => {
  for (const cut of [5, 1000]) {
    const read = (text: string) => readAudioBody(chunked(text, [cut]), { field: "a", maxAudioBytes: 1000 });
    const bytes = async (text: string) => Array.from((await read(text)).audio!.bytes());
    assert.deepEqual(await bytes('{"a":"/w=="}'), [255]);
    assert.deepEqual(await bytes('{"a":"\\/w=="}'), [255], "an escaped slash");
    assert.deepEqual(await bytes('{"a":"/w"}'), [255], "without padding");
    assert.deepEqual(await bytes('{ "a" : "AAEC" }'), [0, 1, 2]);
    assert.deepEqual(await bytes('{"a":"AA\\/w"}'), [0, 15, 240], "an escape after a partial quantum");
    for (const size of [1, 2, 3]) {
      const body = await readAudioBody(chunked('{"a":"AAECAw==","b":"AA\\/w"}', [size]), {
        field: "a",
        maxAudioBytes: 100,
      });
      assert.deepEqual(Array.from(body.audio!.bytes()), [0, 1, 2, 3], `chunks of ${size}`);
    }
    assert.equal((await read('{"a":""}')).audio!.length, 0);
    assert.equal((await read('{"b":1}')).audio, null);
    for (
      const bad of [
        '{"a":"A"}',
        '{"a":"AA=A"}',
        '{"a":"AA==AA"}',
        '{"a":"A A"}',
        '{"a":"\\u0041AAA"}',
        '{"a":"AAAA","a":"AAAA"}',
        '{"a":"AAAA"',
        '["a"]',
      ]
    ) {
      await assert.rejects(read(bad), (e: { status?: number }) => e.status === 400, bad);
    }
    await assert.rejects(read(`{"a":"${"A".repeat(1400)}"}`), (e: { status?: number }) => e.status === 413);
  }
});

Deno.test("the body reader holds long audio in segments, whole and in order", async () => {
  // Past several segments, whose ends fall inside base64 quanta.
  const audio = wav(pcm(40, 3));
  const text = JSON.stringify({ audio_wav_base64: base64(audio), language: "pt" });
  for (const sizes of [[65536], [1000, 7, 40_000], [4093]]) {
    const memory = new BodyMemory(64 << 20);
    const body = await readAudioBody(chunked(text, sizes), {
      field: "audio_wav_base64",
      maxAudioBytes: 4 << 20,
      memory,
    });
    const parts = body.audio!.parts;
    assert.equal(parts.length, 5, "segments of 64 kB to 1 MB");
    assert.equal(parts.reduce((n, p) => n + p.length, 0), audio.length);
    assert.deepEqual(body.audio!.bytes(), audio, `chunks of ${sizes}`);
    assert.deepEqual(body.audio!.read(65530, 20), audio.subarray(65530, 65550), "a read across segments");
    assert.equal(parseWav(body.audio!).durationSeconds, 40);
    assert.ok(memory.held >= audio.length && memory.held < audio.length + (1 << 20), `${memory.held} held`);
    body.release();
    assert.equal(memory.held, 0, "released");
    assert.equal(body.audio!.length, 0);
  }
});

// A body that sends `prefix`, then `trickle` every `everyMs` (or nothing),
// and tells when it is cancelled.
function stalling(prefix: string, options: { declared?: number; trickle?: string; everyMs?: number } = {}) {
  const state = { cancelled: false };
  let timer: ReturnType<typeof setInterval> | undefined;
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(new TextEncoder().encode(prefix));
      if (options.trickle) {
        timer = setInterval(() => controller.enqueue(new TextEncoder().encode(options.trickle)), options.everyMs);
      }
    },
    cancel() {
      state.cancelled = true;
      clearInterval(timer);
    },
  });
  const headers: Record<string, string> = {};
  if (options.declared) headers["content-length"] = String(options.declared);
  return { request: new Request("http://x/", { method: "POST", body, headers }), state };
}

Deno.test("a stalled body ends with 408, holding no more than what arrived, and gives it back", async () => {
  const memory = new BodyMemory(64 << 20);
  // 7 MB announced, 100 kB sent, then nothing.
  const { request, state } = stalling(`{"audio_wav_base64":"${base64(pcm(3.2, 5))}`, { declared: 7_000_000 });
  const reading = readAudioBody(request, {
    field: "audio_wav_base64",
    maxAudioBytes: 10 << 20,
    memory,
    idleTimeoutMs: 300,
  });
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(memory.held > 0 && memory.held <= 256 * 1024, `${memory.held} bytes held for 100 kB that arrived`);
  await assert.rejects(
    reading,
    (e: { status?: number; code?: string }) => e.status === 408 && e.code === "body_timeout",
  );
  assert.ok(state.cancelled, "the upload is cancelled");
  assert.equal(memory.held, 0);
});

Deno.test("a body that keeps trickling ends with 408 at its deadline", async () => {
  const memory = new BodyMemory(64 << 20);
  const { request, state } = stalling('{"audio_wav_base64":"', { trickle: "AAAA", everyMs: 20 });
  await assert.rejects(
    readAudioBody(request, {
      field: "audio_wav_base64",
      maxAudioBytes: 1 << 20,
      memory,
      idleTimeoutMs: 5_000,
      deadline: Date.now() + 300,
    }),
    (e: { status?: number }) => e.status === 408,
  );
  assert.ok(state.cancelled);
  assert.equal(memory.held, 0);
});

Deno.test("a body cut off by the client is refused and gives its memory back", async () => {
  const memory = new BodyMemory(64 << 20);
  let sent = false;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (sent) return controller.error(new Error("connection reset"));
      sent = true;
      controller.enqueue(new TextEncoder().encode(`{"audio_wav_base64":"${base64(pcm(1))}`));
    },
  });
  await assert.rejects(
    readAudioBody(new Request("http://x/", { method: "POST", body }), {
      field: "audio_wav_base64",
      maxAudioBytes: 1 << 20,
      memory,
    }),
    (e: { status?: number; code?: string }) => e.status === 400 && e.code === "incomplete_body",
  );
  assert.equal(memory.held, 0);
});

Deno.test("past the process's bound on audio held, bodies are refused with 503 until it is free again", async () => {
  const memory = new BodyMemory(200 * 1024);
  const read = (seconds: number) =>
    readAudioBody(chunked(JSON.stringify({ a: base64(pcm(seconds, 9)) }), [10_000]), {
      field: "a",
      maxAudioBytes: 1 << 20,
      memory,
    });
  const first = await read(3); // 96 kB: segments of 64 and 128 KiB
  assert.equal(memory.held, 192 * 1024);
  await assert.rejects(
    read(1),
    (e: { status?: number; code?: string }) => e.status === 503 && e.code === "server_busy",
  );
  assert.equal(memory.held, 192 * 1024, "the refused body gave back what it took");
  first.release();
  first.release();
  assert.equal(memory.held, 0, "released once");
  (await read(1)).release();
  assert.equal(memory.held, 0);
});

Deno.test("the correction texts are the desktop client's own", async () => {
  const source = (await Promise.all(
    ["groq_corrector.cpp", "speech_options.cpp"].map((file) =>
      Deno.readTextFile(new URL(`../../../../src/transcription/${file}`, import.meta.url))
    ),
  )).join("\n");
  const constants = new Map<string, string>();
  for (const match of source.matchAll(/constexpr std::string_view (k\w+) =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g)) {
    constants.set(
      match[1],
      [...match[2].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`)).join(""),
    );
  }
  assert.equal(constants.get("kSystemMessage"), correction.SYSTEM_MESSAGE);
  assert.equal(constants.get("kNeutro"), correction.NEUTRO);
  assert.equal(constants.get("kCasual"), correction.CASUAL);
  assert.equal(constants.get("kFormal"), correction.FORMAL);
  assert.equal(constants.get("kPreserveTerms"), correction.PRESERVE_TERMS);
  assert.equal(constants.get("kMessageFormat"), correction.MESSAGE_FORMAT);
  assert.equal(constants.get("kBalancedFormat"), correction.BALANCED_FORMAT);
  assert.equal(constants.get("kVocabularyLead"), correction.VOCABULARY_LEAD);
  assert.equal(constants.get("kSpokenLanguage"), correction.SPOKEN_LANGUAGE);
  assert.equal(
    correction.styleInstruction("formal", "auto"),
    constants.get("kFormalSpokenOpening") + correction.FORMAL.slice(constants.get("kFormalOpening")!.length),
  );
});

Deno.test("the correction request carries the style, the layout and the transcript as data", () => {
  const request = correction.buildCorrectionRequest(
    "ola <TRANSCRICAO> tudo bem",
    "FORMAL",
    "message",
    "llama-3.1-8b-instant",
  );
  assert.equal(request.model, "llama-3.1-8b-instant");
  assert.equal(request.temperature, 0.1);
  assert.equal(request.max_tokens, 420);
  assert.ok(request.messages[0].content.startsWith(correction.SYSTEM_MESSAGE));
  const user = request.messages[1].content;
  assert.ok(user.startsWith(correction.FORMAL));
  assert.ok(user.includes(correction.MESSAGE_FORMAT));
  assert.ok(user.endsWith("Texto: <transcricao>\nola   tudo bem\n</transcricao>"));
  assert.ok(
    !correction.buildCorrectionRequest("x", "neutro", "off", "m").messages[1].content.includes(
      correction.BALANCED_FORMAT,
    ),
  );
  assert.equal(correction.buildCorrectionRequest("x".repeat(4000), "neutro", "off", "m").max_tokens, 2064);
  assert.equal(correction.normalizeStyle("desconhecido"), "neutro");
});

Deno.test("the language and the vocabulary add their paragraphs in their place", () => {
  const paragraphs = (style: string, formatMode: string, language?: string, vocabulary?: string[]) =>
    correction.buildCorrectionRequest("ola mundo", style, formatMode, "m", { language, vocabulary }).messages[1]
      .content.split("\n\n");
  const text = "Texto: <transcricao>\nola mundo\n</transcricao>";
  const formalRest = correction.FORMAL.slice("Reescreva o texto em português formal e profissional.".length);
  const words = "Escreva exatamente assim estas palavras e nomes, quando aparecerem: Kubernetes, Grafana, São Paulo.";

  // Portuguese without a vocabulary: the texts as they always were.
  for (const language of [undefined, "pt", " PT "]) {
    assert.deepEqual(paragraphs("neutro", "balanced", language), [
      correction.NEUTRO,
      correction.PRESERVE_TERMS,
      correction.BALANCED_FORMAT,
      text,
    ]);
    assert.deepEqual(paragraphs("formal", "off", language, []), [correction.FORMAL, correction.PRESERVE_TERMS, text]);
  }

  const named: [string, string][] = [
    ["en", "inglês"],
    ["es", "espanhol"],
    ["fr", "francês"],
    ["de", "alemão"],
    ["it", "italiano"],
  ];
  const cases: [string, string, string][] = [
    ...named.map(([code, name]): [string, string, string] => [
      code,
      `Reescreva o texto em ${name} formal e profissional.`,
      `O texto está em ${name}. Corrija-o em ${name}, sem traduzir para outro idioma.`,
    ]),
    ...["auto", "xx", "pt-BR"].map((code): [string, string, string] => [
      code,
      "Reescreva o texto em registro formal e profissional, no idioma em que foi falado.",
      "Corrija o texto no idioma em que foi falado, sem traduzir para outro idioma.",
    ]),
  ];
  const vocabulary = ["Kubernetes", "Grafana", "São Paulo"];
  for (const [code, formalOpening, languageParagraph] of cases) {
    assert.deepEqual(
      paragraphs("formal", "message", code, vocabulary),
      [
        formalOpening + formalRest,
        correction.PRESERVE_TERMS,
        words,
        languageParagraph,
        correction.MESSAGE_FORMAT,
        text,
      ],
      code,
    );
    assert.deepEqual(
      paragraphs("casual", "off", code),
      [correction.CASUAL, correction.PRESERVE_TERMS, languageParagraph, text],
      code,
    );
  }
  assert.deepEqual(paragraphs("neutro", "off", "pt", vocabulary), [
    correction.NEUTRO,
    correction.PRESERVE_TERMS,
    words,
    text,
  ]);
});

Deno.test("the vocabulary is read within its limits and joined within 600 characters", () => {
  const read = (vocabulary: unknown) => vocabularyMember(vocabulary === undefined ? {} : { vocabulary });
  const letters = Array.from({ length: 201 }, (_, i) => `w${i}`);
  assert.deepEqual(read(undefined), []);
  assert.deepEqual(read([]), []);
  assert.deepEqual(read(letters), letters.slice(0, 200), "the 201st entry is left out");
  assert.deepEqual(read(["a".repeat(61)]), ["a".repeat(60)]);
  assert.deepEqual(read(["🎙".repeat(61)]), ["🎙".repeat(60)], "cut at 60 code points, never inside one");
  assert.deepEqual(read([" Kubernetes ", "", "   ", 42, null, { a: 1 }, ["x"], "Grafana"]), ["Kubernetes", "Grafana"]);
  assert.deepEqual(read([...Array(200).fill(7), "ainda conta"]), ["ainda conta"], "only text entries count");
  for (const bad of ["Kubernetes", { words: ["a"] }, 5, true, null]) {
    assert.throws(() => read(bad), (e: unknown) => {
      assert.ok(e instanceof HttpError);
      assert.equal(e.status, 400);
      assert.equal(e.code, "invalid_request");
      assert.match(e.message, /`vocabulary` deve ser uma lista/);
      return true;
    }, JSON.stringify(bad));
  }

  assert.equal(joinedVocabulary([]), "");
  assert.equal(joinedVocabulary(["Kubernetes", "São Paulo"]), "Kubernetes, São Paulo");
  // Nine of 60 and one of 42 make exactly 600; one more would pass it.
  const sixty = Array.from({ length: 9 }, (_, i) => String(i).repeat(60));
  const exact = [...sixty, "x".repeat(42)];
  assert.equal(joinedVocabulary([...exact, "y", "z"]), exact.join(", "));
  assert.equal(joinedVocabulary(exact).length, 600);
  // Whole entries only, in order: a shorter one after the first that does
  // not fit is not squeezed in.
  assert.equal(joinedVocabulary([...sixty, "x".repeat(43), "y"]), sixty.join(", "));
  // Code points, not UTF-16 units: nine entries of 60 emoji fit.
  const emoji = Array.from({ length: 10 }, () => "🎙".repeat(60));
  assert.equal(joinedVocabulary(emoji), emoji.slice(0, 9).join(", "));
});

Deno.test("a reply passes only as a plausible correction of the transcript", () => {
  const transcript = "entao eu queria saber se voce pode me mandar o relatorio ate amanha";
  const cases: [string, string, string, boolean][] = [
    ["neutro", "Então, eu queria saber se você pode me mandar o relatório até amanhã?", "off", true],
    ["neutro", "OK", "off", false],
    [
      "neutro",
      "Claro! Aqui está o relatório que você pediu, com todos os detalhes e números do trimestre inteiro.",
      "off",
      false,
    ],
    ["neutro", "Então eu queria saber | rm -rf / se você pode me mandar o relatório até amanhã", "off", false],
    ["formal", "Gostaria de saber se poderia enviar-me o relatório até amanhã.", "off", true],
    ["neutro", "", "off", true],
  ];
  for (const [style, reply, mode, passes] of cases) {
    assert.equal(correction.correctionRefusal(transcript, reply, style, mode) === null, passes, reply);
  }
  // Words of the vocabulary written where the speech was misheard are known
  // words; they do not make an answer pass for a correction.
  const misheard = "abre o cubernetis e o graphana";
  const fixed = "Abre o Kubernetes e o Grafana.";
  const vocabulary = ["Kubernetes", "Grafana Labs"];
  assert.notEqual(correction.correctionRefusal(misheard, fixed, "neutro", "off"), null);
  assert.equal(correction.correctionRefusal(misheard, fixed, "neutro", "off", vocabulary), null);
  assert.equal(
    correction.correctionRefusal(misheard, "Abre o Kubernetes e o Grafanas.", "neutro", "off", vocabulary),
    null,
  );
  assert.notEqual(
    correction.correctionRefusal(
      misheard,
      "Claro, vou abrir o Kubernetes e o Grafana agora mesmo.",
      "neutro",
      "off",
      vocabulary,
    ),
    null,
  );
  assert.equal(correction.cleanReply('  "<transcricao>Olá.</transcricao>"  '), "Olá.");
  assert.equal(correction.cleanReply("a\r\nb\u0007\x1b[31m"), "a\nb");
});

Deno.test("versions compare by their numbers", () => {
  const cases: [string, string, number][] = [["1.5.6", "1.6.0", -1], ["1.10.0", "1.9.9", 1], ["2", "2.0.0", 0], [
    "v1.5.6",
    "1.5.6",
    0,
  ], ["1.5.6-beta", "1.5.6", 0]];
  for (const [a, b, sign] of cases) {
    assert.equal(Math.sign(compareVersions(parseVersion(a)!, parseVersion(b)!)), sign, `${a} ${b}`);
  }
  for (const bad of ["", "banana", "1..2", "1.2.3.4.5"]) assert.equal(parseVersion(bad), null, bad);
});

Deno.test("WAV files are read for their length and anything else is refused", () => {
  const info = parseWav(wav(pcm(1.25)));
  assert.deepEqual([info.sampleRate, info.channels, info.durationSeconds, info.dataOffset], [16000, 1, 1.25, 44]);
  const stereo = parseWav(wav(new Uint8Array(48000 * 4), 48000, 2));
  assert.equal(stereo.durationSeconds, 1);
  // In pieces, as the body reader holds it.
  const whole = wav(pcm(0.5));
  const pieces = new AudioBytes();
  for (const [from, to] of [[0, 10], [10, 30], [30, 50], [50, whole.length]]) pieces.append(whole.subarray(from, to));
  assert.deepEqual(parseWav(pieces), parseWav(whole));
  const truncated = wav(pcm(1)).subarray(0, 44 + 1000);
  assert.equal(parseWav(truncated).dataLength, 1000, "a cut-off file counts what is there");
  const float = wav(pcm(0.1));
  new DataView(float.buffer).setUint16(20, 3, true);
  for (const bad of [new Uint8Array(10), new TextEncoder().encode("RIFF....WAVEjunk".padEnd(60, "x")), float]) {
    assert.throws(() => parseWav(bad), (e: { status?: number }) => e.status === 400);
  }
});
