// Reads a JSON request whose one big member is base64 audio without ever
// holding the body or the base64 text whole: the bytes are scanned as they
// arrive, the audio member is decoded straight into one buffer, and the rest
// of the object (small) is parsed as JSON at the end. A body past the limits
// is refused as soon as that shows, without reading the rest.

import { HttpError } from "./http.ts";

export interface AudioBodyOptions {
  // The member holding the base64 audio.
  field: string;
  // Decoded audio bytes allowed.
  maxAudioBytes: number;
  // Bytes left free at the start of the buffer (for a header written later).
  reserve?: number;
  // Bytes of JSON besides the audio.
  maxOtherBytes?: number;
  // Decodes in script even where the runtime decodes base64 natively (the
  // path runtimes without it take).
  portable?: boolean;
}

export interface AudioBody {
  fields: Record<string, unknown>;
  // The decoded audio (null when the member is missing or not a string),
  // and the buffer it lies in, `reserve` bytes after its start.
  audio: Uint8Array | null;
  buffer: Uint8Array | null;
}

const DECODE = new Int16Array(256).fill(-1);
"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
  .split("")
  .forEach((c, i) => (DECODE[c.charCodeAt(0)] = i));

// Decodes base64 into an existing buffer natively where the runtime has it.
type SetFromBase64 = (
  this: Uint8Array,
  text: string,
  options: { lastChunkHandling: string },
) => { read: number; written: number };
const native = (Uint8Array.prototype as unknown as { setFromBase64?: SetFromBase64 }).setFromBase64;
const ASCII = new TextDecoder("utf-8");
const WHITE_SPACE = [0x20, 0x09, 0x0a, 0x0d, 0x0c];

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const EQUALS = 0x3d;

export function tooLarge(maxAudioBytes: number): HttpError {
  const seconds = Math.round(maxAudioBytes / 32000);
  return new HttpError(413, "audio_too_long", `O áudio passa do limite de ${seconds} s.`, {
    max_audio_seconds: seconds,
  });
}

function badBase64(field: string): HttpError {
  return new HttpError(400, "invalid_audio", `\`${field}\` não é base64 válido.`);
}

function badJson(): HttpError {
  return new HttpError(400, "invalid_json", "O corpo da requisição deve ser um objeto JSON.");
}

export async function readAudioBody(req: Request, options: AudioBodyOptions): Promise<AudioBody> {
  const reserve = options.reserve ?? 0;
  const maxOther = options.maxOtherBytes ?? 64 * 1024;
  const maxBase64 = Math.ceil(options.maxAudioBytes / 3) * 4;
  const maxBody = maxBase64 + maxOther;
  const declared = Number(req.headers.get("content-length") ?? NaN);
  if (Number.isFinite(declared) && declared > maxBody) throw tooLarge(options.maxAudioBytes);
  if (!req.body) throw badJson();

  const field = new TextEncoder().encode(options.field);
  // The JSON without the audio's characters.
  const other: Uint8Array[] = [];
  let otherBytes = 0;
  const keep = (bytes: Uint8Array) => {
    otherBytes += bytes.length;
    if (otherBytes > maxOther) throw new HttpError(413, "body_too_large", "O corpo da requisição é grande demais.");
    other.push(bytes.slice());
  };

  // Scanner state.
  let depth = 0;
  let inString = false;
  let escaped = false;
  let lastSignificant = 0; // the last byte outside strings that is not white space
  let keyMatches = false; // the string being read, a key at depth 1, equals `field` so far
  let keyIndex = 0;
  let stringIsKey = false;
  let audioKeySeen = false; // the last key at depth 1 was `field`
  let inAudio = false;
  let audioDone = false;

  // Decoder state.
  let buffer = null as Uint8Array | null;
  let written = reserve;
  let quantum = 0;
  let quantumChars = 0;
  let padding = 0;
  let audioEscape = false;
  // Characters of a partial quantum between two native runs, and whether
  // the last run ended in padding (nothing may follow).
  let carry = "";
  let padded = false;
  let useNative = native !== undefined && !options.portable;
  const grow = (needed: number) => {
    if (needed - reserve > options.maxAudioBytes) throw tooLarge(options.maxAudioBytes);
    if (buffer && needed <= buffer.length) return;
    const guess = Number.isFinite(declared) ? Math.ceil(declared / 4) * 3 + 3 : 1 << 20;
    let size = Math.max(buffer ? buffer.length * 2 : Math.min(guess, options.maxAudioBytes) + reserve, needed, 64);
    size = Math.min(size, options.maxAudioBytes + reserve + 3);
    const next = new Uint8Array(size);
    if (buffer) next.set(buffer.subarray(0, written));
    buffer = next;
  };

  // The 1 or 2 bytes of a last quantum of 2 or 3 characters.
  const flushPartial = () => {
    grow(written + 2);
    if (quantumChars === 2) buffer![written++] = (quantum >> 4) & 0xff;
    else {
      buffer![written++] = (quantum >> 10) & 0xff;
      buffer![written++] = (quantum >> 2) & 0xff;
    }
    quantum = 0;
    quantumChars = 0;
  };
  // The audio's closing quote at `at`, which is kept with the rest of the
  // JSON from there.
  const endAudio = (at: number) => {
    inAudio = false;
    audioDone = true;
    return at;
  };

  // One character of the audio's base64, byte by byte.
  const feed = (c: number) => {
    const code = DECODE[c];
    if (code >= 0) {
      if (padding > 0) throw badBase64(options.field);
      quantum = (quantum << 6) | code;
      if (++quantumChars === 4) {
        if (buffer === null || written + 3 > buffer.length) grow(written + 3);
        buffer![written] = quantum >> 16;
        buffer![written + 1] = (quantum >> 8) & 0xff;
        buffer![written + 2] = quantum & 0xff;
        written += 3;
        quantum = 0;
        quantumChars = 0;
      }
    } else if (c === EQUALS) {
      if (quantumChars < 2 || ++padding + quantumChars > 4) throw badBase64(options.field);
      if (padding + quantumChars === 4) flushPartial();
    } else {
      throw badBase64(options.field);
    }
  };

  const reader = req.body.getReader();
  let received = 0;
  try {
    for (;;) {
      const { value: chunk, done } = await reader.read();
      if (done) break;
      received += chunk.length;
      if (received > maxBody) throw tooLarge(options.maxAudioBytes);
      let start = 0; // where the part of the chunk to keep begins
      for (let i = 0; i < chunk.length; i++) {
        if (inAudio && useNative) {
          // The run of base64 up to the closing quote (or the chunk's end)
          // in one native call, when it holds nothing to unescape.
          const end = chunk.indexOf(QUOTE, i);
          const stop = end < 0 ? chunk.length : end;
          const run = chunk.subarray(i, stop);
          if (run.indexOf(BACKSLASH) < 0) {
            if (WHITE_SPACE.some((w) => run.indexOf(w) >= 0)) throw badBase64(options.field);
            const text = carry + ASCII.decode(run);
            const last = end >= 0;
            if (padded && text !== "") throw badBase64(options.field);
            grow(written + Math.ceil(text.length / 4) * 3);
            let result: { read: number; written: number };
            try {
              result = native!.call(buffer!.subarray(written), text, {
                lastChunkHandling: last ? "loose" : "stop-before-partial",
              });
            } catch {
              throw badBase64(options.field);
            }
            written += result.written;
            carry = text.slice(result.read);
            padded = !last && carry === "" && text.endsWith("=");
            if (last && carry.length > 0) throw badBase64(options.field);
            if (last) start = endAudio(stop);
            i = last ? stop : stop - 1;
            continue;
          }
          // An escape: the rest of the audio goes byte by byte, starting
          // with what is carried.
          useNative = false;
          if (padded) throw badBase64(options.field);
          for (let k = 0; k < carry.length; k++) feed(carry.charCodeAt(k));
          carry = "";
        }
        const c = chunk[i];
        if (inAudio) {
          if (audioEscape) {
            audioEscape = false;
            if (c !== 0x2f) throw badBase64(options.field); // only "\/" is base64
          } else if (c === QUOTE) {
            if (quantumChars === 1) throw badBase64(options.field);
            if (quantumChars > 1 && padding === 0) flushPartial(); // an unpadded end
            else if (padding > 0 && quantumChars !== 0) throw badBase64(options.field);
            start = endAudio(i);
            continue;
          } else if (c === BACKSLASH) {
            audioEscape = true;
            continue;
          }
          feed(c);
          continue;
        }
        if (inString) {
          if (escaped) {
            escaped = false;
            keyMatches = false;
          } else if (c === BACKSLASH) {
            escaped = true;
          } else if (c === QUOTE) {
            inString = false;
            if (stringIsKey) audioKeySeen = keyMatches && keyIndex === field.length;
          } else if (stringIsKey && keyMatches) {
            keyMatches = keyIndex < field.length && field[keyIndex] === c;
            keyIndex++;
          }
          continue;
        }
        switch (c) {
          case QUOTE:
            if (depth === 1 && (lastSignificant === 0x7b || lastSignificant === 0x2c)) {
              stringIsKey = true;
              keyMatches = true;
              keyIndex = 0;
              inString = true;
            } else if (depth === 1 && lastSignificant === 0x3a && audioKeySeen) {
              if (audioDone) throw new HttpError(400, "invalid_request", `\`${options.field}\` repetido.`);
              // Keep the opening quote; the characters after it are audio.
              keep(chunk.subarray(start, i + 1));
              inAudio = true;
              audioKeySeen = false;
              grow(reserve + 3);
            } else {
              stringIsKey = false;
              inString = true;
            }
            break;
          case 0x7b: // {
          case 0x5b: // [
            depth++;
            break;
          case 0x7d: // }
          case 0x5d: // ]
            depth--;
            if (depth < 0) throw badJson();
            break;
          case 0x2c: // ,
            if (depth === 1) audioKeySeen = false;
            break;
        }
        if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) lastSignificant = c;
      }
      if (!inAudio) keep(chunk.subarray(start));
    }
  } catch (e) {
    reader.cancel().catch(() => {});
    throw e;
  }
  if (inAudio || inString || depth !== 0) throw badJson();

  const text = new TextDecoder("utf-8", { fatal: false }).decode(concat(other, otherBytes));
  let fields: unknown;
  try {
    fields = JSON.parse(text);
  } catch {
    throw badJson();
  }
  if (typeof fields !== "object" || fields === null || Array.isArray(fields)) throw badJson();
  const record = fields as Record<string, unknown>;
  if (!audioDone) return { fields: record, audio: null, buffer: null };
  const full = buffer as Uint8Array | null;
  if (full === null) return { fields: record, audio: new Uint8Array(0), buffer: new Uint8Array(reserve) };
  return { fields: record, audio: full.subarray(reserve, written), buffer: full.subarray(0, written) };
}

function concat(parts: Uint8Array[], total: number): Uint8Array {
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// A small JSON object body (the post-processing request).
export async function readSmallJson(req: Request, maxBytes = 64 * 1024): Promise<Record<string, unknown>> {
  const declared = Number(req.headers.get("content-length") ?? NaN);
  if (Number.isFinite(declared) && declared > maxBytes) {
    throw new HttpError(413, "body_too_large", "O corpo da requisição é grande demais.");
  }
  if (!req.body) throw badJson();
  const parts: Uint8Array[] = [];
  let total = 0;
  const reader = req.body.getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > maxBytes) {
      reader.cancel().catch(() => {});
      throw new HttpError(413, "body_too_large", "O corpo da requisição é grande demais.");
    }
    parts.push(value);
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(new TextDecoder().decode(concat(parts, total)));
  } catch {
    throw badJson();
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw badJson();
  return parsed as Record<string, unknown>;
}
