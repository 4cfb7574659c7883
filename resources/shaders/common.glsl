// Shared terms; every size is in target pixels with the origin bottom left.
varying vec2 fragPositionVar;
varying vec4 fragColorVar;
varying vec2 fragTexCoordVar;
varying float fragTextureRow;
varying float fragBucketCount;
varying float fragBucketOffset;

uniform vec4 resolution;
uniform vec4 hud;
uniform vec2 center;
uniform vec4 background;
uniform vec4 foreground;
uniform sampler2D panelTexture;
uniform sampler2D meterTexture;
uniform vec4 themeParam;
uniform vec4 mousePos;
uniform float deltaFieldWeight;
uniform vec4 deltaFieldParam;
uniform vec4 shaderParam;
uniform vec4 panelParam;

vec2 designScale()
{
    return resolution.xy / max(themeParam.xy, vec2(1.0));
}

vec2 edgeWidth()
{
    return 2.0 * designScale();
}

// The HUD as (left, bottom, width, height); the uniform counts y and height from the top.
vec4 hudRect()
{
    return vec4(hud.x, resolution.y - hud.y - hud.w, hud.z, hud.w);
}

vec4 innerHud()
{
    vec4 h = hudRect();
    vec2 e = edgeWidth();
    return vec4(h.xy + e, max(h.zw - 2.0 * e, vec2(0.0)));
}

bool inRect(vec2 p, vec4 r)
{
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.z && p.y < r.y + r.w;
}

float brightness(vec4 c)
{
    return dot(c.rgb, vec3(0.333));
}

vec4 panelColour(vec2 uv, float weight)
{
    return mix(background, foreground, brightness(texture2D(panelTexture, uv)) * weight);
}

float noise(vec2 p)
{
    return fract(52.9829189 * fract(dot(floor(p), vec2(0.06711056, 0.00583715))));
}

float vignette(vec2 uv, float k)
{
    vec2 d = uv - 0.5;
    return 1.0 - k * smoothstep(0.12, 0.50, dot(d, d));
}
