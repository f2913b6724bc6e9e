// The WAV files the functions accept (PCM, as the client writes them) and
// the header put in front of raw PCM.

import { HttpError } from "./http.ts";

export interface WavInfo {
  sampleRate: number;
  channels: number;
  bitsPerSample: number;
  dataOffset: number;
  dataLength: number;
  durationSeconds: number;
}

function invalid(detail: string): HttpError {
  return new HttpError(400, "invalid_audio", `O áudio não é um WAV PCM válido (${detail}).`);
}

// Random access to bytes that may lie in pieces (the decoded audio).
export interface ByteSource {
  readonly length: number;
  // A copy of `count` bytes from `at` (fewer at the end).
  read(at: number, count: number): Uint8Array;
}

function sourceOf(bytes: Uint8Array | ByteSource): ByteSource {
  if (!(bytes instanceof Uint8Array)) return bytes;
  return { length: bytes.length, read: (at, count) => bytes.subarray(at, at + count) };
}

function tag(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

export function parseWav(input: Uint8Array | ByteSource): WavInfo {
  const source = sourceOf(input);
  const length = source.length;
  if (length < 44) throw invalid("curto demais");
  const head = source.read(0, 12);
  if (tag(head, 0) !== "RIFF" || tag(head, 8) !== "WAVE") throw invalid("sem cabeçalho RIFF/WAVE");
  let at = 12;
  let format: { code: number; channels: number; rate: number; bits: number } | null = null;
  while (at + 8 <= length) {
    const chunk = source.read(at, 8);
    const id = tag(chunk, 0);
    const size = new DataView(chunk.buffer, chunk.byteOffset, 8).getUint32(4, true);
    const body = at + 8;
    if (id === "fmt ") {
      if (size < 16 || body + 16 > length) throw invalid("bloco fmt incompleto");
      const fmt = source.read(body, 16);
      const view = new DataView(fmt.buffer, fmt.byteOffset, 16);
      format = {
        code: view.getUint16(0, true),
        channels: view.getUint16(2, true),
        rate: view.getUint32(4, true),
        bits: view.getUint16(14, true),
      };
    } else if (id === "data") {
      if (!format) throw invalid("dados antes do formato");
      // Writers that stream leave the size open; take what is there.
      const dataLength = Math.min(size, length - body);
      const { code, channels, rate, bits } = format;
      if (code !== 1 && code !== 0xfffe) throw invalid("só PCM");
      if (channels < 1 || channels > 2) throw invalid("1 ou 2 canais");
      if (rate < 8000 || rate > 48000) throw invalid("taxa de 8 a 48 kHz");
      if (bits !== 16) throw invalid("amostras de 16 bits");
      const frame = channels * 2;
      return {
        sampleRate: rate,
        channels,
        bitsPerSample: bits,
        dataOffset: body,
        dataLength,
        durationSeconds: Math.floor(dataLength / frame) / rate,
      };
    }
    at = body + size + (size % 2);
  }
  throw invalid("sem bloco data");
}

export const WAV_HEADER_BYTES = 44;

// Writes the canonical 44-byte header of `pcmLength` bytes of 16-bit PCM
// into the first 44 bytes of `target`.
export function writeWavHeader(target: Uint8Array, pcmLength: number, sampleRate: number, channels: number): void {
  const view = new DataView(target.buffer, target.byteOffset, WAV_HEADER_BYTES);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < 4; i++) target[at + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + pcmLength, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * channels * 2, true);
  view.setUint16(32, channels * 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, pcmLength, true);
}
