// The pieces of the functions that need neither the provider nor the
// database: the body reader, the correction texts and checks, versions and
// WAV files.

import assert from "node:assert/strict";
import { readAudioBody } from "../_shared/body.ts";
import * as correction from "../_shared/correction.ts";
import { compareVersions, parseVersion } from "../_shared/version.ts";
import { parseWav } from "../_shared/wav.ts";
import { base64, pcm, wav } from "./helpers.ts";

function chunked(text: string, sizes: number[]): Request {
  const bytes = new TextEncoder().encode(text);
  let at = 0;
  let i = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      const size = sizes[i++ % sizes.length];
      controller.enqueue(bytes.slice(at, at + size));
      at += size;
    },
  });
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
    const [sizes, portable] of [[1], [2, 3], [4096], [7, 1, 13], [text.length]].flatMap((s) =>
      [[s, false], [s, true]] as const
    )
  ) {
    const body = await readAudioBody(chunked(text, sizes), {
      field: "audio_wav_base64",
      maxAudioBytes: 1 << 20,
      portable,
    });
    assert.deepEqual(body.audio, audio, `chunks of ${sizes}${portable ? " decoded in script" : ""}`);
    assert.deepEqual(body.fields, {
      language: "audio_wav_base64",
      nested: { audio_wav_base64: "x" },
      audio_wav_base64: "",
      correct: true,
    });
  }
});

Deno.test("the body reader takes what encoders write and refuses what is not base64", async () => {
  for (const portable of [false, true]) {
    const read = (text: string) =>
      readAudioBody(chunked(text, [5]), { field: "a", maxAudioBytes: 1000, reserve: 4, portable });
    const bytes = async (text: string) => Array.from((await read(text)).audio!);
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
      assert.deepEqual(Array.from(body.audio!), [0, 1, 2, 3], `chunks of ${size}`);
    }
    const reserved = await read('{"a":"AAEC"}');
    assert.equal(reserved.buffer!.length, 7, "the reserved bytes lie in front");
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

Deno.test("the correction texts are the desktop client's own", async () => {
  const source = await Deno.readTextFile(new URL("../../../../src/transcription/groq_corrector.cpp", import.meta.url));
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
  const truncated = wav(pcm(1)).subarray(0, 44 + 1000);
  assert.equal(parseWav(truncated).dataLength, 1000, "a cut-off file counts what is there");
  const float = wav(pcm(0.1));
  new DataView(float.buffer).setUint16(20, 3, true);
  for (const bad of [new Uint8Array(10), new TextEncoder().encode("RIFF....WAVEjunk".padEnd(60, "x")), float]) {
    assert.throws(() => parseWav(bad), (e: { status?: number }) => e.status === 400);
  }
});
