// Reads a JSON request whose one big member is base64 audio without ever
// holding the body or the base64 text whole: the bytes are scanned as they
// arrive, the audio member is decoded straight into segments that are
// allocated as the audio arrives (never ahead of it), and the rest of the
// object (small) is parsed as JSON at the end. A body past the limits is
// refused as soon as that shows, without reading the rest.
//
// The base64 is decoded in script, four characters at a time: as fast as
// the runtime's own decoder here, and without the text strings that one
// needs, which under many uploads at once grew the script heap by tens of
// megabytes that it then kept.
//
// Reading has deadlines: no bytes for `idleTimeoutMs`, or the body not
// complete by `deadline`, ends it with a 408. The audio bytes that all the
// requests of a process hold together are bounded (BodyMemory): past the
// bound a request is refused with a 503 (`server_busy`), which the client
// queues and retries. Whatever ends the reading, what it held is released.

import { HttpError } from "./http.ts";

export interface BodyDeadlines {
  // The longest wait for the next bytes (default 20 s).
  idleTimeoutMs?: number;
  // When the whole body must have arrived, in Date.now() time (default none).
  deadline?: number;
}

export interface AudioBodyOptions extends BodyDeadlines {
  // The member holding the base64 audio.
  field: string;
  // Decoded audio bytes allowed.
  maxAudioBytes: number;
  // Bytes of JSON besides the audio.
  maxOtherBytes?: number;
  // The process's bound on audio held (default: the process's own).
  memory?: BodyMemory;
}

export interface AudioBody {
  fields: Record<string, unknown>;
  // The decoded audio (null when the member is missing or not a string).
  audio: AudioBytes | null;
  // Gives the audio's memory back; the audio is empty afterwards.
  release(): void;
}

export const DEFAULT_IDLE_TIMEOUT_MS = 20_000;

// The audio bytes held by the requests of one process, and their bound.
export class BodyMemory {
  held = 0;
  constructor(public limit: number) {}

  // Admits a new request: refused when the bound is already reached.
  admit(): void {
    if (this.held >= this.limit) throw serverBusy();
  }

  take(bytes: number): void {
    if (this.held + bytes > this.limit) throw serverBusy();
    this.held += bytes;
  }

  give(bytes: number): void {
    this.held = Math.max(0, this.held - bytes);
  }
}

// The process's own bound; the handlers set its limit from their config.
export const processBodyMemory = new BodyMemory(64 << 20);

export function serverBusy(): HttpError {
  return new HttpError(503, "server_busy", "Servidor ocupado. Tente novamente em instantes.");
}

export function bodyTimeout(): HttpError {
  return new HttpError(408, "body_timeout", "O envio do áudio demorou demais. Tente novamente.");
}

function bodyIncomplete(): HttpError {
  return new HttpError(400, "incomplete_body", "O corpo da requisição chegou incompleto.");
}

// Decoded audio in segments of growing size (64 KiB up to 1 MiB), so that
// a body is held once, at about its size, and never copied to grow.
export class AudioBytes {
  #parts: Uint8Array[] = [];
  #length = 0;
  #held = 0;
  #memory: BodyMemory | null;

  constructor(memory: BodyMemory | null = null) {
    this.#memory = memory;
  }

  get length(): number {
    return this.#length;
  }

  // The audio in order, as views of the segments (no copies).
  get parts(): readonly Uint8Array[] {
    return this.#parts;
  }

  // A new segment of `size` bytes, counted against the process's bound.
  allocate(size: number): Uint8Array {
    this.#memory?.take(size);
    this.#held += size;
    return new Uint8Array(size);
  }

  // The written part of a segment joins the audio.
  append(part: Uint8Array): void {
    if (part.length === 0) return;
    this.#parts.push(part);
    this.#length += part.length;
  }

  // A copy of `count` bytes from `at` (fewer at the end), for headers.
  read(at: number, count: number): Uint8Array {
    const out = new Uint8Array(Math.max(0, Math.min(count, this.#length - at)));
    let offset = 0;
    let written = 0;
    for (const part of this.#parts) {
      if (written >= out.length) break;
      const end = offset + part.length;
      if (end > at) {
        const from = Math.max(0, at + written - offset);
        const piece = part.subarray(from, from + out.length - written);
        out.set(piece, written);
        written += piece.length;
      }
      offset = end;
    }
    return out;
  }

  // The whole audio in one array (a copy; for tests and small audio).
  bytes(): Uint8Array {
    return this.read(0, this.#length);
  }

  release(): void {
    for (const part of this.#parts) detach(part.buffer);
    this.#parts = [];
    this.#length = 0;
    this.#memory?.give(this.#held);
    this.#held = 0;
  }
}

// Frees an array's memory now rather than at the next garbage collection.
function detach(buffer: ArrayBufferLike): void {
  const transfer = (buffer as { transfer?: (length: number) => ArrayBuffer }).transfer;
  if (typeof transfer === "function" && !(buffer as { detached?: boolean }).detached) {
    try {
      transfer.call(buffer, 0);
    } catch {
      // Not transferable (a shared buffer): the collector frees it.
    }
  }
}

const FIRST_SEGMENT = 64 * 1024;
const LARGEST_SEGMENT = 1 << 20;

const DECODE = new Int16Array(256).fill(-1);
"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
  .split("")
  .forEach((c, i) => (DECODE[c.charCodeAt(0)] = i));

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

const READ_BUFFER = 64 * 1024;

// The next chunk of a body, within its deadlines; a stalled or too slow
// upload is cancelled and ends with a 408. Where the body is a byte stream
// (the runtime's request bodies are), every chunk is read into one buffer of
// the request's own, so that reading leaves no garbage behind; a chunk is
// then only good until the next read.
export class DeadlineReader {
  #reader: ReadableStreamDefaultReader<Uint8Array> | ReadableStreamBYOBReader;
  #buffer: ArrayBuffer | null = null;
  #idleMs: number;
  #deadline: number;

  constructor(body: ReadableStream<Uint8Array>, deadlines: BodyDeadlines) {
    let reader: ReadableStreamDefaultReader<Uint8Array> | ReadableStreamBYOBReader;
    try {
      reader = body.getReader({ mode: "byob" });
      this.#buffer = new ArrayBuffer(READ_BUFFER);
    } catch {
      reader = body.getReader();
    }
    this.#reader = reader;
    this.#idleMs = deadlines.idleTimeoutMs ?? DEFAULT_IDLE_TIMEOUT_MS;
    this.#deadline = deadlines.deadline ?? Infinity;
  }

  async read(): Promise<{ value: Uint8Array; done: false } | { value: undefined; done: true }> {
    const wait = Math.min(this.#idleMs, this.#deadline - Date.now());
    if (wait <= 0) throw bodyTimeout();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const expired = new Promise<"expired">((resolve) => {
      timer = setTimeout(() => resolve("expired"), wait);
    });
    try {
      const reading = this.#buffer === null
        ? (this.#reader as ReadableStreamDefaultReader<Uint8Array>).read()
        : (this.#reader as ReadableStreamBYOBReader).read(new Uint8Array(this.#buffer));
      const result = await Promise.race([reading, expired]);
      if (result === "expired") throw bodyTimeout();
      if (result.done || !result.value) return { value: undefined, done: true };
      if (this.#buffer !== null) this.#buffer = result.value.buffer as ArrayBuffer;
      return { value: result.value, done: false };
    } catch (e) {
      if (e instanceof HttpError) throw e;
      // The client went away or the connection broke.
      throw bodyIncomplete();
    } finally {
      clearTimeout(timer);
    }
  }

  cancel(): void {
    this.#reader.cancel().catch(() => {});
  }
}

export async function readAudioBody(req: Request, options: AudioBodyOptions): Promise<AudioBody> {
  const maxOther = options.maxOtherBytes ?? 64 * 1024;
  const maxAudio = options.maxAudioBytes;
  const maxBase64 = Math.ceil(maxAudio / 3) * 4;
  const maxBody = maxBase64 + maxOther;
  const declared = Number(req.headers.get("content-length") ?? NaN);
  if (Number.isFinite(declared) && declared > maxBody) throw tooLarge(maxAudio);
  if (!req.body) throw badJson();
  const memory = options.memory ?? processBodyMemory;
  memory.admit();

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

  // Decoder state: the segment being written and how much of it is.
  const audio = new AudioBytes(memory);
  let segment = null as Uint8Array | null;
  let at = 0;
  let total = 0;
  let quantum = 0;
  let quantumChars = 0;
  let padding = 0;
  let audioEscape = false;

  // Makes room for `needed` (at most 3) bytes in the segment being written.
  const room = (needed: number) => {
    if (segment !== null && segment.length - at >= needed) return;
    if (total + needed > maxAudio + 2) throw tooLarge(maxAudio);
    const size = segment === null ? FIRST_SEGMENT : Math.min(segment.length * 2, LARGEST_SEGMENT);
    if (segment !== null) audio.append(segment.subarray(0, at));
    segment = audio.allocate(Math.max(needed, Math.min(size, maxAudio - total + 3)));
    at = 0;
  };
  const wrote = (count: number) => {
    at += count;
    total += count;
    if (total > maxAudio) throw tooLarge(maxAudio);
  };

  // The 1 or 2 bytes of a last quantum of 2 or 3 characters.
  const flushPartial = () => {
    room(2);
    if (quantumChars === 2) {
      segment![at] = (quantum >> 4) & 0xff;
      wrote(1);
    } else {
      segment![at] = (quantum >> 10) & 0xff;
      segment![at + 1] = (quantum >> 2) & 0xff;
      wrote(2);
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
        room(3);
        segment![at] = quantum >> 16;
        segment![at + 1] = (quantum >> 8) & 0xff;
        segment![at + 2] = quantum & 0xff;
        wrote(3);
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

  const reader = new DeadlineReader(req.body, options);
  let received = 0;
  try {
    for (;;) {
      const { value: chunk, done } = await reader.read();
      if (done) break;
      received += chunk.length;
      if (received > maxBody) throw tooLarge(maxAudio);
      let start = 0; // where the part of the chunk to keep begins
      for (let i = 0; i < chunk.length; i++) {
        if (inAudio && quantumChars === 0 && padding === 0 && !audioEscape) {
          // Whole quanta of plain base64, four characters at a time; the
          // first that is not (a quote, an escape, padding, anything else)
          // goes the way below, byte by byte.
          let target = segment;
          let pos = at;
          while (i + 3 < chunk.length) {
            const a = DECODE[chunk[i]];
            const b = DECODE[chunk[i + 1]];
            const c = DECODE[chunk[i + 2]];
            const d = DECODE[chunk[i + 3]];
            if ((a | b | c | d) < 0) break;
            if (target === null || target.length - pos < 3) {
              wrote(pos - at);
              room(3);
              target = segment;
              pos = at;
            }
            target![pos] = (a << 2) | (b >> 4);
            target![pos + 1] = ((b & 15) << 4) | (c >> 2);
            target![pos + 2] = ((c & 3) << 6) | d;
            pos += 3;
            i += 4;
          }
          wrote(pos - at);
          if (i >= chunk.length) break;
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
    if (inAudio || inString || depth !== 0) throw badJson();
    if (segment !== null) audio.append((segment as Uint8Array).subarray(0, at));
    segment = null;

    const text = new TextDecoder("utf-8", { fatal: false }).decode(concat(other, otherBytes));
    let fields: unknown;
    try {
      fields = JSON.parse(text);
    } catch {
      throw badJson();
    }
    if (typeof fields !== "object" || fields === null || Array.isArray(fields)) throw badJson();
    const record = fields as Record<string, unknown>;
    if (!audioDone) {
      audio.release();
      return { fields: record, audio: null, release: () => {} };
    }
    return { fields: record, audio, release: () => audio.release() };
  } catch (e) {
    reader.cancel();
    if (segment !== null) audio.append((segment as Uint8Array).subarray(0, at));
    audio.release();
    throw e;
  }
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
export async function readSmallJson(
  req: Request,
  options: BodyDeadlines & { maxBytes?: number } = {},
): Promise<Record<string, unknown>> {
  const maxBytes = options.maxBytes ?? 64 * 1024;
  const declared = Number(req.headers.get("content-length") ?? NaN);
  if (Number.isFinite(declared) && declared > maxBytes) {
    throw new HttpError(413, "body_too_large", "O corpo da requisição é grande demais.");
  }
  if (!req.body) throw badJson();
  const parts: Uint8Array[] = [];
  let total = 0;
  const reader = new DeadlineReader(req.body, options);
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > maxBytes) throw new HttpError(413, "body_too_large", "O corpo da requisição é grande demais.");
      parts.push(value.slice());
    }
  } catch (e) {
    reader.cancel();
    throw e;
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
