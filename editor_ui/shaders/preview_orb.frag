// Preview orb: a small shaded sphere whose colours swirl slowly.
// Uniforms, in order: uSize (width, height), uTime (0..2pi over one period),
// uPhaseA, uPhaseB, uPhaseC (0..1, hashed from the orb's identity text).
// The kit draws the same look on the CPU; keep the two in step.
#version 460 core
#include <flutter/runtime_effect.glsl>

uniform vec2 uSize;
uniform float uTime;
uniform float uPhaseA;
uniform float uPhaseB;
uniform float uPhaseC;

out vec4 fragColor;

vec3 hsv2rgb(vec3 c) {
    vec3 p = abs(fract(c.xxx + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

void main() {
    vec2 frag = FlutterFragCoord().xy;
    float side = min(uSize.x, uSize.y);
    vec2 uv = (frag - 0.5 * uSize) / (0.5 * side); // -1..1
    float r = length(uv);
    float edge = 1.0 - smoothstep(0.92 - 2.0 / side, 0.92, r);
    if (edge <= 0.0) { fragColor = vec4(0.0); return; }
    vec2 p = uv / 0.92;
    float rr = clamp(length(p), 0.0, 1.0);
    float angle = atan(p.y, p.x);
    float swirl = 0.5 + 0.5 * sin(3.0 * angle + uTime + 6.2831853 * uPhaseB + 4.0 * rr);
    float drift = 0.5 + 0.5 * sin(2.5 * p.x + 1.5 * p.y - uTime + 6.2831853 * uPhaseC);
    vec3 a = hsv2rgb(vec3(fract(uPhaseA + 0.12 * swirl), 0.62, 0.98));
    vec3 b = hsv2rgb(vec3(fract(uPhaseA + 0.35 + 0.2 * uPhaseC), 0.72, 0.82));
    vec3 col = mix(a, b, smoothstep(0.05, 0.95, drift * (1.0 - 0.4 * rr)));
    vec3 n = vec3(p, sqrt(max(0.0, 1.0 - rr * rr)));
    vec3 light = normalize(vec3(-0.45, -0.55, 0.7));
    float diffuse = 0.55 + 0.45 * max(dot(n, light), 0.0);
    float specular = pow(max(dot(reflect(-light, n), vec3(0.0, 0.0, 1.0)), 0.0), 12.0);
    col = col * diffuse + vec3(0.35) * specular;
    fragColor = vec4(col * edge, edge);
}
