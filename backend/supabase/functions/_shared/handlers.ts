// The three functions: `transcribe` (a WAV recording as base64 in JSON),
// `transcribe_stream` (raw 16-bit PCM as base64) and
// `transcribe_postprocess` (the correction of a stored transcription).
//
// A transcription request: check the caller, their `Idempotency-Key` and
// their client version, read and check the audio, answer a recording (or
// key) the caller already had transcribed from its row, or else claim it
// (the same recording arriving several times at once is transcribed by one
// request, the others wait for its row), turn it into text at the provider,
// correct it when asked and when time allows, store it under the caller and
// answer. All of it ends within the request budget, well before the
// gateway's limit: when
// the correction cannot be done in time it is left for
// `transcribe_postprocess` (`correction_pending`), and a provider that does
// not answer in time gives a 504 of our own.

import { createHash } from "node:crypto";
import { type AudioBody, BodyMemory, processBodyMemory, readAudioBody, readSmallJson, tooLarge } from "./body.ts";
import type { Config } from "./config.ts";
import {
  buildCorrectionRequest,
  cleanReply,
  correctionRefusal,
  normalizeStyle,
  type SpeechContext,
} from "./correction.ts";
import { asUser, database, type Sql } from "./db.ts";
import {
  idempotencyKey,
  releaseClaim,
  storeCorrection,
  type StoredTranscription,
  storeTranscription,
  takeTurn,
} from "./store.ts";
import { type Caller, UUID, verifyCaller } from "./auth.ts";
import { booleanMember, guarded, HttpError, integerMember, json, metadataMember, textMember } from "./http.ts";
import { chatCompletion, ProviderError, speechToText } from "./provider.ts";
import { checkClientVersion } from "./version.ts";
import { joinedVocabulary, vocabularyMember } from "./vocabulary.ts";
import { parseWav, WAV_HEADER_BYTES, writeWavHeader } from "./wav.ts";

export interface Deps {
  config: Config;
  sql?: Sql;
  now?: () => number;
  // The bound on the audio held at once (default: the process's own, with
  // the config's limit).
  bodyMemory?: BodyMemory;
}

type Source = "transcribe" | "transcribe_stream";

// Time kept back at the end of the budget for storing and answering.
const ANSWER_RESERVE_MS = 1_500;
// Kept back from the time the client waits for an answer.
const CLIENT_MARGIN_MS = 5_000;
// Below this much time left, a correction is not started but left for later.
const MIN_CORRECTION_MS = 2_000;

function sqlOf(deps: Deps): Sql {
  return deps.sql ?? database(deps.config);
}

function memoryOf(deps: Deps): BodyMemory {
  if (deps.bodyMemory) return deps.bodyMemory;
  processBodyMemory.limit = deps.config.bodyMemoryBytes;
  return processBodyMemory;
}

function sttFailure(e: unknown): HttpError {
  if (e instanceof ProviderError) {
    console.error(`stt: ${e.problem}: ${e.message}`);
    if (e.problem === "timeout") {
      return new HttpError(504, "stt_timeout", "A transcrição demorou demais. Tente novamente.");
    }
    if (e.problem === "rate_limited") {
      return new HttpError(503, "stt_busy", "Serviço de transcrição ocupado. Tente novamente em instantes.");
    }
    if (e.problem === "rejected" && e.status === 400) {
      return new HttpError(400, "invalid_audio", "O serviço de transcrição recusou o áudio.");
    }
  } else {
    console.error(`stt: ${e instanceof Error ? e.message : e}`);
  }
  return new HttpError(502, "stt_failed", "O serviço de transcrição falhou.");
}

interface Correction {
  text: string | null; // null: not done
  state: "none" | "done" | "pending" | "failed";
  ms: number;
}

async function correct(
  config: Config,
  transcript: string,
  style: string,
  formatMode: string,
  model: string,
  speech: SpeechContext,
  timeoutMs: number,
): Promise<Correction> {
  const started = performance.now();
  try {
    const request = buildCorrectionRequest(transcript, style, formatMode, model, speech);
    const reply = cleanReply(await chatCompletion(config, request, timeoutMs));
    const refusal = correctionRefusal(transcript, reply, style, formatMode, speech.vocabulary);
    const ms = Math.round(performance.now() - started);
    if (refusal || reply === "") {
      if (refusal) console.warn(`correction refused, keeping the transcript: ${refusal}`);
      return { text: null, state: "failed", ms };
    }
    return { text: reply, state: "done", ms };
  } catch (e) {
    console.warn(`correction left for later: ${e instanceof Error ? e.message : e}`);
    return { text: null, state: "pending", ms: Math.round(performance.now() - started) };
  }
}

// In its segments: the Web Crypto digest would take a copy of the whole
// recording.
function sha256Hex(parts: readonly Uint8Array[]): string {
  const hash = createHash("sha256");
  for (const part of parts) hash.update(part);
  return hash.digest("hex");
}

async function transcription(req: Request, deps: Deps, source: Source): Promise<Response> {
  const now = deps.now ?? Date.now;
  const started = now();
  const config = deps.config;
  const caller = await verifyCaller(req, config);
  const key = idempotencyKey(req);
  const sql = sqlOf(deps);
  const appVersion = await checkClientVersion(req, sql, config);

  // 16-bit mono at 16 kHz is what the client records; the byte limit is
  // the audio limit at that rate, checked again below at the real rate.
  const maxAudioBytes = Math.ceil(config.maxAudioSeconds * 32000) + (source === "transcribe" ? 4096 : 0);
  const body = await readAudioBody(req, {
    field: source === "transcribe" ? "audio_wav_base64" : "audio_pcm_base64",
    maxAudioBytes,
    memory: memoryOf(deps),
    idleTimeoutMs: config.bodyIdleTimeoutMs,
    // The whole body within its time from the request's start, and never
    // past the request's budget.
    deadline: Date.now() + Math.min(config.bodyTimeoutMs, config.requestBudgetMs) - (now() - started),
  });
  try {
    return await transcribeAudio(deps, source, { caller, key, sql, appVersion, started, body });
  } finally {
    body.release();
  }
}

async function transcribeAudio(
  deps: Deps,
  source: Source,
  request: { caller: Caller; key: string | null; sql: Sql; appVersion: string; started: number; body: AudioBody },
): Promise<Response> {
  const { caller, key, sql, appVersion, started, body } = request;
  const config = deps.config;
  const now = deps.now ?? Date.now;
  let deadline = started + config.requestBudgetMs;
  const fields = body.fields;
  const audio = body.audio;
  if (audio === null) {
    const field = source === "transcribe" ? "audio_wav_base64" : "audio_pcm_base64";
    throw new HttpError(400, "invalid_request", `\`${field}\` ausente.`);
  }
  if (audio.length === 0) throw new HttpError(400, "empty_audio", "Áudio vazio.");

  const language = textMember(fields, "language", "pt", 20);
  const vocabulary = vocabularyMember(fields);
  const requestedModel = textMember(fields, "model", config.defaultSttModel, 100);
  const sttModel = config.sttModels.includes(requestedModel) ? requestedModel : config.defaultSttModel;
  const formatMode = textMember(fields, "format_mode", "balanced", 50).toLowerCase();
  const domainProfile = textMember(fields, "domain_profile", "none", 100);
  const wantsCorrection = booleanMember(fields, "correct", false);
  const style = normalizeStyle(textMember(fields, "correction_style", "neutro", 50));
  const requestedCorrector = textMember(fields, "corrector_model", config.defaultCorrectorModel, 100);
  const correctorModel = config.correctorModels.includes(requestedCorrector)
    ? requestedCorrector
    : config.defaultCorrectorModel;
  const deviceId = textMember(fields, "device_id", "", 200) || null;
  const sessionId = textMember(fields, "session_id", "", 100) || null;
  const metadata = metadataMember(fields);

  // The file sent on: the WAV as it came, or the PCM behind a header.
  let wav: readonly Uint8Array[];
  let duration: number;
  if (source === "transcribe") {
    const info = parseWav(audio);
    if (info.dataLength === 0) throw new HttpError(400, "empty_audio", "Áudio vazio.");
    duration = info.durationSeconds;
    wav = audio.parts;
  } else {
    const sampleRate = integerMember(fields, "sample_rate", 16000, 8000, 48000);
    const channels = integerMember(fields, "channels", 1, 1, 2);
    if (audio.length % (2 * channels) !== 0) {
      throw new HttpError(400, "invalid_audio", "O PCM não tem um número inteiro de amostras de 16 bits.");
    }
    const header = new Uint8Array(WAV_HEADER_BYTES);
    writeWavHeader(header, audio.length, sampleRate, channels);
    duration = audio.length / (2 * channels) / sampleRate;
    wav = [header, ...audio.parts];
  }
  if (duration > config.maxAudioSeconds) throw tooLarge(Math.floor(config.maxAudioSeconds * 32000));
  duration = Math.round(duration * 1000) / 1000;
  // The client waits 20 s plus 3 s per second of audio (45 s to 240 s);
  // answering within that, if need be with the correction left for later,
  // beats an answer it no longer waits for.
  const clientWaitMs = Math.min(240, Math.max(45, 20 + 3 * duration)) * 1000;
  deadline = Math.min(deadline, started + clientWaitMs - CLIENT_MARGIN_MS);
  const digest = sha256Hex(audio.parts);
  const cached = (row: StoredTranscription) =>
    json(200, answer(row, "cached", { stt: 0, correction: 0, total: now() - started, overhead: 0 }));

  // The same recording sent again (an outbox retry of a request whose
  // answer was lost, or several at once) gets the stored transcription
  // instead of a second one; the first of them does the work.
  const turn = await takeTurn(sql, caller, digest, key, Date.now() + (deadline - now()) - ANSWER_RESERVE_MS);
  if (turn.kind === "earlier") return cached(turn.row);
  const holder = turn.holder;
  let claimDone = false;
  try {
    const sttStarted = now();
    const sttBudget = Math.min(config.sttTimeoutMs, deadline - sttStarted - ANSWER_RESERVE_MS);
    if (sttBudget <= 0) throw new HttpError(504, "stt_timeout", "A transcrição demorou demais. Tente novamente.");
    let original: string;
    // Sent with its length announced, the file is copied once more.
    const copy = config.providerBufferedUpload ? audio.length + WAV_HEADER_BYTES : 0;
    memoryOf(deps).take(copy);
    try {
      const prompt = joinedVocabulary(vocabulary);
      original = (await speechToText(config, wav, { model: sttModel, language, prompt }, sttBudget)).trim();
    } catch (e) {
      throw sttFailure(e);
    } finally {
      memoryOf(deps).give(copy);
    }
    const sttMs = now() - sttStarted;

    let correction: Correction = { text: null, state: "none", ms: 0 };
    if (wantsCorrection && original !== "") {
      const left = deadline - now() - ANSWER_RESERVE_MS;
      correction = left < MIN_CORRECTION_MS ? { text: null, state: "pending", ms: 0 } : await correct(
        config,
        original,
        style,
        formatMode,
        correctorModel,
        { language, vocabulary },
        Math.min(config.correctionTimeoutMs, left),
      );
    }

    const row: StoredTranscription = {
      id: "",
      original_text: original,
      corrected_text: correction.text,
      correction_state: correction.state,
      audio_duration_seconds: duration,
    };
    try {
      const stored = await storeTranscription(
        sql,
        caller,
        {
          source,
          session_id: sessionId,
          device_id: deviceId,
          app_version: appVersion.slice(0, 50) || null,
          language,
          stt_model: sttModel,
          audio_duration_seconds: duration,
          audio_sha256: digest,
          original_text: original,
          corrected_text: correction.text,
          correction_state: correction.state,
          correction_style: style,
          format_mode: formatMode,
          domain_profile: domainProfile,
          corrector_model: wantsCorrection ? correctorModel : null,
          stt_ms: sttMs,
          correction_ms: correction.ms,
          metadata,
        },
        key,
        holder,
      );
      claimDone = true;
      if ("earlier" in stored) return cached(stored.earlier);
      row.id = stored.id;
    } catch (e) {
      if (e instanceof HttpError) throw e;
      // The text is the user's either way: answer it, without an id to
      // correct later by.
      console.error(`store: could not keep the transcription: ${e instanceof Error ? e.message : e}`);
      if (row.correction_state === "pending") row.correction_state = "failed";
    }
    const total = now() - started;
    const mode = correction.state === "pending" ? "background" : wantsCorrection ? "sync" : "none";
    return json(
      200,
      answer(row, mode, { stt: sttMs, correction: correction.ms, total, overhead: total - sttMs - correction.ms }),
    );
  } finally {
    // Not stored: a request waiting for this recording takes it over.
    if (holder !== null && !claimDone) await releaseClaim(sql, caller, digest, holder);
  }
}

function answer(
  row: StoredTranscription,
  mode: string,
  latency: { stt: number; correction: number; total: number; overhead: number },
) {
  const pending = row.correction_state === "pending" && row.id !== "";
  const corrected = row.corrected_text ?? "";
  const transcription: Record<string, unknown> = {
    id: row.id,
    original_text: row.original_text,
    corrected_text: corrected,
    correction_pending: pending,
    audio_duration_seconds: Number(row.audio_duration_seconds),
  };
  if (!pending) transcription.text_to_paste = corrected || row.original_text;
  return {
    transcription,
    processing: {
      correction_mode: mode,
      latency_ms: {
        stt: Math.round(latency.stt),
        correction: Math.round(latency.correction),
        total: Math.round(latency.total),
        overhead: Math.round(latency.overhead),
      },
    },
  };
}

function notFound(): HttpError {
  return new HttpError(404, "transcription_not_found", "Transcrição não encontrada.");
}

async function postprocess(req: Request, deps: Deps): Promise<Response> {
  const config = deps.config;
  const now = deps.now ?? Date.now;
  const started = now();
  const caller = await verifyCaller(req, config);
  // Accepted and checked; asking again is harmless here (a done correction
  // is answered from the row).
  idempotencyKey(req);
  const sql = sqlOf(deps);
  await checkClientVersion(req, sql, config);
  const body = await readSmallJson(req, {
    idleTimeoutMs: config.bodyIdleTimeoutMs,
    deadline: Date.now() + Math.min(config.bodyTimeoutMs, config.requestBudgetMs) - (now() - started),
  });
  const id = textMember(body, "transcription_id", "", 100);
  if (id === "") throw new HttpError(400, "invalid_request", "transcription_id ausente.");
  const style = normalizeStyle(textMember(body, "style", "neutro", 50));
  const formatMode = textMember(body, "format_mode", "balanced", 50).toLowerCase();
  const domainProfile = textMember(body, "domain_profile", "none", 100);
  // The vocabulary is not kept with the transcription; a client may send it
  // with this request too.
  const vocabulary = vocabularyMember(body);
  if (!UUID.test(id)) throw notFound();

  const rows = await asUser(sql, caller.claims, (tx) =>
    tx<
      {
        original_text: string;
        corrected_text: string | null;
        correction_state: string;
        correction_style: string;
        format_mode: string;
        corrector_model: string | null;
        language: string;
      }[]
    >`
      select original_text, corrected_text, correction_state::text as correction_state, correction_style,
             format_mode, corrector_model, language
      from public.transcriptions where id = ${id}`).catch((e) => {
      console.error(`store: ${e instanceof Error ? e.message : e}`);
      throw new HttpError(503, "database_unavailable", "Banco de dados indisponível.");
    });
  if (rows.length === 0) throw notFound();
  const row = rows[0];
  const reply = (corrected: string) =>
    json(200, {
      transcription_id: id.toLowerCase(),
      corrected_text: corrected,
      text_to_paste: corrected,
      style,
      format_mode: formatMode,
      correction_pending: false,
    });

  // Asked again for what is already done: the same answer, no second call.
  if (
    row.correction_state === "done" && row.corrected_text && row.correction_style === style &&
    row.format_mode === formatMode
  ) {
    return reply(row.corrected_text);
  }
  if (row.original_text.trim() === "") return reply("");

  const model = row.corrector_model && config.correctorModels.includes(row.corrector_model)
    ? row.corrector_model
    : config.defaultCorrectorModel;
  const left = started + config.requestBudgetMs - now() - ANSWER_RESERVE_MS;
  const correction = await correct(
    config,
    row.original_text,
    style,
    formatMode,
    model,
    { language: row.language, vocabulary },
    Math.max(1, Math.min(config.correctionTimeoutMs, left)),
  );
  if (correction.state === "pending") {
    // The provider failed: the client asks again later.
    throw new HttpError(503, "correction_unavailable", "Correção indisponível no momento. Tente novamente.");
  }
  const corrected = correction.text ?? row.original_text;
  await storeCorrection(sql, caller, id, {
    text: correction.text,
    state: correction.state,
    style,
    formatMode,
    domainProfile,
    ms: correction.ms,
  }).catch((e) => {
    // The correction is still the user's; it is only not kept.
    console.error(`store: could not keep the correction: ${e instanceof Error ? e.message : e}`);
  });
  return reply(corrected);
}

export function transcribeHandler(deps: Deps): (req: Request) => Promise<Response> {
  return (req) => guarded(req, "transcribe", () => transcription(req, deps, "transcribe"));
}

export function transcribeStreamHandler(deps: Deps): (req: Request) => Promise<Response> {
  return (req) => guarded(req, "transcribe_stream", () => transcription(req, deps, "transcribe_stream"));
}

export function postprocessHandler(deps: Deps): (req: Request) => Promise<Response> {
  return (req) => guarded(req, "transcribe_postprocess", () => postprocess(req, deps));
}
