// Checks the model request bodies written by zevrun_dump_requests against the
// providers' published schemas, offline:
//   - Responses bodies against CreateResponse of OpenAI's OpenAPI document,
//     plus the strict-mode rules on the function parameters, which that
//     document does not express;
//   - Messages bodies against a JSON Schema generated from the pinned
//     Anthropic SDK's MessageCreateParamsNonStreaming (closed objects), plus
//     what the 2023-06-01 API version demands of a forced tool call.
// Deliberately broken copies of our own bodies must be rejected, so a check
// that stopped biting fails too.
//
// usage: node validate.mjs BODIES-FOLDER [OPENAPI-JSON]
// The OpenAPI document defaults to <repo>/../shared/testdata/openai-openapi/openapi.json.

import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import Ajv from "ajv";
import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";

const here = path.dirname(fileURLToPath(import.meta.url));

let passed = 0;
let failed = 0;

function pass(name, note = "") {
  passed++;
  console.log(`PASS ${name}${note ? ` (${note})` : ""}`);
}

function fail(name, reasons) {
  failed++;
  console.log(`FAIL ${name}`);
  for (const r of reasons.slice(0, 8)) console.log(`     ${r}`);
  if (reasons.length > 8) console.log(`     ... ${reasons.length - 8} more`);
}

function finish() {
  console.log(`conformance tests: ${passed} passed, ${failed} failed, 0 skipped`);
  process.exit(failed === 0 ? 0 : 1);
}

// Union members that failed only because their discriminating "type" differs
// say nothing about what is wrong; such errors, and the bare anyOf/oneOf
// summaries, are listed after the telling ones, deepest first.
function ajvErrors(errors) {
  const rank = (e) => {
    if (["anyOf", "oneOf"].includes(e.keyword)) return 2;
    if (["const", "enum"].includes(e.keyword) && /\/type$/.test(e.instancePath)) return 1;
    return 0;
  };
  return (errors ?? [])
    .slice()
    .sort((a, b) => rank(a) - rank(b) || b.instancePath.length - a.instancePath.length)
    .map((e) => `${e.instancePath || "/"} ${e.message}${e.params && Object.keys(e.params).length ? " " + JSON.stringify(e.params) : ""}`)
    .filter((line, i, all) => all.indexOf(line) === i);
}

// ---------------------------------------------------------------- inputs

const [bodiesDir, openapiArg] = process.argv.slice(2);
if (!bodiesDir) {
  console.error("usage: node validate.mjs BODIES-FOLDER [OPENAPI-JSON]");
  process.exit(2);
}
const openapiPath = path.resolve(
  openapiArg ?? path.join(here, "..", "..", "..", "shared", "testdata", "openai-openapi", "openapi.json"),
);

// Bodies are read as strict UTF-8: a builder that split a multi-byte
// character would otherwise pass as replacement characters.
const utf8 = new TextDecoder("utf-8", { fatal: true });
let listing = [];
try {
  listing = fs.readdirSync(bodiesDir);
} catch (e) {
  console.error(`validate.mjs: cannot list ${bodiesDir}: ${e.message}`);
}
function readBodies(prefix) {
  const names = listing
    .filter((n) => n.startsWith(prefix) && n.endsWith(".json"))
    .sort();
  return names.map((name) => {
    try {
      return { name, body: JSON.parse(utf8.decode(fs.readFileSync(path.join(bodiesDir, name)))) };
    } catch (e) {
      return { name, error: `not UTF-8 JSON: ${e.message}` };
    }
  });
}

const responsesBodies = readBodies("responses-");
const messagesBodies = readBodies("messages-");
if (responsesBodies.length === 0 || messagesBodies.length === 0) {
  fail("bodies present", [`${bodiesDir} holds ${responsesBodies.length} responses-*.json and ${messagesBodies.length} messages-*.json`]);
  finish();
}

// ---------------------------------------------------------------- OpenAI

// CreateResponse from the OpenAPI document, with unknown top-level keys
// refused. The input-item unions list the plain message form twice (as an
// easy input message and as an input message item), so a correct message
// matches two branches and `oneOf` would refuse it: those unions become
// `anyOf`.
function compileCreateResponse() {
  const doc = JSON.parse(fs.readFileSync(openapiPath, "utf8"));
  const schemas = structuredClone(doc?.components?.schemas ?? {});
  if (!schemas.CreateResponse) throw new Error(`${openapiPath} has no components.schemas.CreateResponse`);
  for (const union of ["InputItem", "Item"]) {
    if (!Array.isArray(schemas[union]?.oneOf)) throw new Error(`${union} is no longer a oneOf union; revisit the rewrite`);
    schemas[union].anyOf = schemas[union].oneOf;
    delete schemas[union].oneOf;
  }
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  addFormats(ajv);
  ajv.addFormat("unixtime", true);
  ajv.addFormat("binary", true);
  const id = "https://openapi.invalid/openai.json";
  ajv.addSchema({ $id: id, components: { schemas } });
  return ajv.compile({ $ref: `${id}#/components/schemas/CreateResponse`, unevaluatedProperties: false });
}

// OpenAI's strict mode, which the document does not express: the root is an
// object, every object closes with additionalProperties false and lists every
// property in required.
function strictModeProblems(schema) {
  const problems = [];
  const isObjectType = (s) => s.type === "object" || (Array.isArray(s.type) && s.type.includes("object"));
  if (!schema || typeof schema !== "object" || schema.type !== "object") {
    problems.push("/ root schema is not of type object");
  }
  const walk = (s, at) => {
    if (!s || typeof s !== "object") return;
    if (Array.isArray(s)) {
      s.forEach((x, i) => walk(x, `${at}/${i}`));
      return;
    }
    if (isObjectType(s)) {
      if (s.additionalProperties !== false) problems.push(`${at || "/"} object without additionalProperties: false`);
      const props = Object.keys(s.properties ?? {});
      const required = new Set(s.required ?? []);
      for (const p of props) if (!required.has(p)) problems.push(`${at}/properties/${p} not listed in required`);
      for (const r of required) if (!props.includes(r)) problems.push(`${at}/required names ${r}, which is no property`);
    }
    for (const key of ["properties", "$defs", "definitions"]) {
      for (const [k, v] of Object.entries(s[key] ?? {})) walk(v, `${at}/${key}/${k}`);
    }
    for (const key of ["items", "prefixItems", "anyOf", "allOf", "oneOf", "not"]) {
      if (s[key] !== undefined) walk(s[key], `${at}/${key}`);
    }
  };
  walk(schema, "");
  return problems;
}

// Tool names both providers accept.
const toolNamePattern = /^[a-zA-Z0-9_-]{1,64}$/;

function responsesRuleProblems(body) {
  const problems = [];
  const tools = Array.isArray(body.tools) ? body.tools : [];
  if (tools.length === 0) problems.push("/tools is empty");
  tools.forEach((tool, i) => {
    if (tool.type !== "function") return;
    if (tool.strict !== true) problems.push(`/tools/${i}/strict is not true`);
    if (!toolNamePattern.test(tool.name ?? "")) problems.push(`/tools/${i}/name ${JSON.stringify(tool.name)} is not a valid tool name`);
    for (const p of strictModeProblems(tool.parameters)) problems.push(`/tools/${i}/parameters${p}`);
  });
  const choice = body.tool_choice;
  if (choice?.type === "function" && !tools.some((t) => t.type === "function" && t.name === choice.name)) {
    problems.push(`/tool_choice names ${JSON.stringify(choice.name)}, which is no tool of the request`);
  }
  return problems;
}

// ---------------------------------------------------------------- Anthropic

const generatorOptions = {
  path: path.join(here, "node_modules", "@anthropic-ai", "sdk", "resources", "messages", "messages.d.ts"),
  type: "MessageCreateParamsNonStreaming",
  skipTypeCheck: true,
  jsDoc: "none",
  additionalProperties: false,
  expose: "export",
  topRef: true,
};

// Generated from the SDK's types at test time; creating the TypeScript
// program takes seconds, so the result is cached in node_modules beside the
// packages it came from, keyed by the lock file and the options.
async function anthropicSchema() {
  const lock = fs.readFileSync(path.join(here, "package-lock.json"));
  const key = createHash("sha256")
    .update(lock)
    .update(JSON.stringify({ ...generatorOptions, path: path.relative(here, generatorOptions.path) }))
    .digest("hex")
    .slice(0, 16);
  const cacheDir = path.join(here, "node_modules", ".cache", "zevrun-conformance");
  const cacheFile = path.join(cacheDir, `messages-create-params-${key}.json`);
  if (fs.existsSync(cacheFile)) return { schema: JSON.parse(fs.readFileSync(cacheFile, "utf8")), cached: true };
  const { createGenerator } = await import("ts-json-schema-generator");
  const schema = createGenerator(generatorOptions).createSchema(generatorOptions.type);
  fs.mkdirSync(cacheDir, { recursive: true });
  const tmp = `${cacheFile}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify(schema));
  fs.renameSync(tmp, cacheFile);
  return { schema, cached: false };
}

function compileMessages(schema) {
  const ajv = new Ajv({ strict: false, allErrors: true });
  addFormats(ajv);
  return ajv.compile(schema);
}

// What the 2023-06-01 Messages API asks of a body beyond its shape: a forced
// tool call is refused while thinking is on, so thinking must be off; the
// forced tool must exist; token and temperature values in range.
function messagesRuleProblems(body) {
  const problems = [];
  const tools = Array.isArray(body.tools) ? body.tools : [];
  const choice = body.tool_choice;
  const forced = choice?.type === "tool" || choice?.type === "any";
  if (forced && body.thinking !== undefined && body.thinking?.type !== "disabled") {
    problems.push(`/thinking is ${JSON.stringify(body.thinking)} while tool_choice forces a tool; thinking must be disabled`);
  }
  if (choice?.type === "tool" && !tools.some((t) => t.name === choice.name)) {
    problems.push(`/tool_choice names ${JSON.stringify(choice.name)}, which is no tool of the request`);
  }
  tools.forEach((tool, i) => {
    if (!toolNamePattern.test(tool.name ?? "")) problems.push(`/tools/${i}/name ${JSON.stringify(tool.name)} is not a valid tool name`);
  });
  if (!Number.isInteger(body.max_tokens) || body.max_tokens < 1) problems.push(`/max_tokens ${body.max_tokens} is not a positive integer`);
  if (body.temperature !== undefined && !(body.temperature >= 0 && body.temperature <= 1)) {
    problems.push(`/temperature ${body.temperature} is outside 0..1`);
  }
  if (body.messages?.[0]?.role !== "user") problems.push("/messages does not start with a user turn");
  return problems;
}

// ---------------------------------------------------------------- run

function check(name, body, layers) {
  const reasons = [];
  for (const [layer, problems] of layers) for (const p of problems(body)) reasons.push(`${layer}: ${p}`);
  if (reasons.length === 0) pass(name, layers.map(([l]) => l).join(", "));
  else fail(name, reasons);
}

// A broken copy must be refused by the layer meant to catch it.
function control(name, base, mutate, layer, layers) {
  const body = structuredClone(base);
  mutate(body);
  const problems = layers.find(([l]) => l === layer)[1](body);
  if (problems.length > 0) pass(`rejects ${name}`, `${layer}: ${problems[0]}`);
  else fail(`rejects ${name}`, [`${layer} accepted the broken body`]);
}

function schemaLayer(validate) {
  return (body) => (validate(body) ? [] : ajvErrors(validate.errors));
}

let createResponse;
try {
  const t0 = Date.now();
  createResponse = compileCreateResponse();
  pass("OpenAI CreateResponse schema compiles", `${path.basename(openapiPath)}, ${Date.now() - t0} ms`);
} catch (e) {
  fail("OpenAI CreateResponse schema compiles", [String(e.message ?? e)]);
}

let messagesSchema;
try {
  const t0 = Date.now();
  const { schema, cached } = await anthropicSchema();
  messagesSchema = compileMessages(schema);
  pass("Anthropic MessageCreateParamsNonStreaming schema compiles", `${cached ? "cached" : "generated"}, ${Date.now() - t0} ms`);
} catch (e) {
  fail("Anthropic MessageCreateParamsNonStreaming schema compiles", [String(e.message ?? e)]);
}

if (createResponse) {
  const layers = [
    ["CreateResponse", schemaLayer(createResponse)],
    ["strict mode", responsesRuleProblems],
  ];
  for (const { name, body, error } of responsesBodies) {
    if (error) fail(name, [error]);
    else check(`${name} [${body.model}]`, body, layers);
  }
  const base = responsesBodies.find((b) => b.body)?.body;
  if (base) {
    const params = (b) => b.tools[0].parameters;
    control("function tool without strict", base, (b) => delete b.tools[0].strict, "CreateResponse", layers);
    control("max_output_tokens 10", base, (b) => (b.max_output_tokens = 10), "CreateResponse", layers);
    control("content type text instead of input_text", base, (b) => (b.input[0].content[0].type = "text"), "CreateResponse", layers);
    control("Anthropic-style tool_choice", base, (b) => (b.tool_choice = { type: "tool", name: b.tools[0].name }), "CreateResponse", layers);
    control("unknown top-level key max_tokens", base, (b) => (b.max_tokens = 3000), "CreateResponse", layers);
    control("Anthropic-style tool with input_schema", base, (b) => {
      b.tools[0].input_schema = b.tools[0].parameters;
      delete b.tools[0].parameters;
      delete b.tools[0].type;
    }, "CreateResponse", layers);
    control("nested object without additionalProperties false", base,
      (b) => delete params(b).properties.currentTrack.additionalProperties, "strict mode", layers);
    control("property missing from required", base,
      (b) => (params(b).properties.recommendations.items.required = params(b).properties.recommendations.items.required.filter((p) => p !== "explanation")),
      "strict mode", layers);
    control("root parameters not an object", base, (b) => (b.tools[0].parameters = { type: "array", items: params(b) }), "strict mode", layers);
    control("tool_choice naming a missing tool", base, (b) => (b.tool_choice.name = "other_tool"), "strict mode", layers);
  }
}

if (messagesSchema) {
  const layers = [
    ["MessageCreateParams", schemaLayer(messagesSchema)],
    ["2023-06-01 rules", messagesRuleProblems],
  ];
  for (const { name, body, error } of messagesBodies) {
    if (error) fail(name, [error]);
    else check(`${name} [${body.model}]`, body, layers);
  }
  const base = messagesBodies.find((b) => b.body)?.body;
  if (base) {
    control("thinking with an extra key", base, (b) => (b.thinking = { type: "disabled", budget_tokens: 1024 }), "MessageCreateParams", layers);
    control("unknown top-level key max_output_tokens", base, (b) => (b.max_output_tokens = 3000), "MessageCreateParams", layers);
    control("OpenAI-style tool_choice", base, (b) => (b.tool_choice = { type: "function", name: b.tools[0].name }), "MessageCreateParams", layers);
    control("content type input_text instead of text", base, (b) => (b.messages[0].content[0].type = "input_text"), "MessageCreateParams", layers);
    control("OpenAI-style tool with parameters", base, (b) => {
      b.tools[0].parameters = b.tools[0].input_schema;
      delete b.tools[0].input_schema;
    }, "MessageCreateParams", layers);
    control("missing max_tokens", base, (b) => delete b.max_tokens, "MessageCreateParams", layers);
    control("streaming body", base, (b) => (b.stream = true), "MessageCreateParams", layers);
    control("forced tool with thinking enabled", base, (b) => (b.thinking = { type: "enabled", budget_tokens: 1024 }), "2023-06-01 rules", layers);
    control("tool_choice naming a missing tool", base, (b) => (b.tool_choice.name = "other_tool"), "2023-06-01 rules", layers);
  }
}

finish();
